#include "project/shell/interface/QBLApplication.h"

#include "platform/audiounits/TNZConverterEngine.h"
#include "platform/scripting/Script.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/Panel.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLExtension.h"
#include "project/document/Document.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/document/KeptChanges.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/DocumentCommands.h"
#include "project/shell/interface/PercentDecoding.h"
#include "project/shell/interface/SessionSignals.h"
#include "project/window/WindowController.h"
#include "project/shell/interface/ShellUserInterface.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QBuffer>
#include <QComboBox>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcQuit, "sonavel.quit", QtInfoMsg)

// Plain statics: the last steps come after Qt's own have gone.
QElapsedTimer quitClock;
bool notingQuit = false;

constexpr char CommandProperty[] = "qblCommand";
constexpr quint64 CommandOptionControl =
    KeyEquivalents::CommandFlag | KeyEquivalents::OptionFlag | KeyEquivalents::ControlFlag;

QList<QPointer<QMenuBar>>& menuBars()
{
    static QList<QPointer<QMenuBar>> bars;
    return bars;
}

QBLCommand* commandOf(const QAction& action)
{
    return qobject_cast<QBLCommand*>(action.property(CommandProperty).value<QPointer<QObject>>().data());
}

// Widgets that edit text take their keys first, as text views do.
bool isTextWidget(const QWidget* widget)
{
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // A text edit's viewport, a spin box's or combo box's line edit.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* combo = qobject_cast<const QComboBox*>(w))
            return combo->isEditable();
        if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

// The modified keys a text field keeps although a menu command has them:
// editing and moving by word or to either end, the same on every platform.
// The platform's own extra bindings (an X server's Ctrl+K deleting to the
// end of the line) give way to the menus; with no command bound they still
// reach the field.
bool textFieldKeeps(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    const bool shift = modifiers & Qt::ShiftModifier;
    const Qt::KeyboardModifiers withoutShift = modifiers & ~Qt::ShiftModifier;
    const int key = event->key();
    if (withoutShift == Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;  // by word, to either end; Shift selects
        case Qt::Key_Z:
            return true;  // Ctrl+Shift+Z redoes
        case Qt::Key_Insert:
        case Qt::Key_X:
        case Qt::Key_C:
        case Qt::Key_V:
        case Qt::Key_A:
        case Qt::Key_Y:
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return !shift;
        default:
            return false;
        }
    }
    // Shift+Insert pastes and Shift+Delete cuts.
    return withoutShift == Qt::NoModifier && shift && (key == Qt::Key_Insert || key == Qt::Key_Delete);
}

// A dialog that is not a floating tool window takes its own keys.
bool isNonFloatingPanel(const QWidget* window)
{
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Tool)
        return false;
    return qobject_cast<const QDialog*>(window) || type == Qt::Dialog || type == Qt::Sheet;
}

bool isArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

// A window that is not a document's (Preferences, a panel) closes itself:
// Close never reaches past it to the front document.
class WindowCloseResponder final : public Responder {
public:
    explicit WindowCloseResponder(QWidget* window) : m_window(window) {}
    bool respondsToAction(const QString& action) const override { return action == QLatin1String("performClose:"); }
    void performAction(const QString&, const ActionSender&) override
    {
        if (m_window)
            m_window->close();
    }

private:
    QPointer<QWidget> m_window;
};

// Windows that count as open: not menus, tool tips and the like.
bool isShownWindow(const QWidget* widget)
{
    if (!widget->isWindow() || !widget->isVisible())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

}  // namespace

QBLApplication::QBLApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Before anything asks for a folder: the data, music and settings paths
    // carry the name.
    setApplicationName(QStringLiteral("Sonavel"));
    setOrganizationName(QStringLiteral("Sonavel"));
    setQuitOnLastWindowClosed(false);
    addTrace(QStringLiteral("init"));
    QBLCommand::setPerformer([this](QBLCommand& command) { performCommand(command); });
    m_delegate = std::make_unique<ApplicationDelegate>(*this);
}

QBLApplication::~QBLApplication()
{
    noteQuitStep("application ends");
    // Documents go while what they use still exists; an untitled one stays
    // in the autosave folder for the next start.
    releaseHeldContainers();
    releaseDocuments();
    QBLCommand::setPerformer({});
    qDeleteAll(m_mainMenu);
    m_delegate.reset();
    noteQuitStep("application ended");
}

QBLApplication* QBLApplication::instance()
{
    return qobject_cast<QBLApplication*>(QCoreApplication::instance());
}

// ---- commands

QString QBLApplication::supportFolder() const
{
    return m_supportFolder.isEmpty() ? QBLExtension::supportDirectory().toLocalFile() : m_supportFolder;
}

void QBLApplication::loadDefaultCommands(const QString& path)
{
    m_commands.loadDefaultCommands(path.isEmpty() ? QStringLiteral(":/resources/commands.plist") : path);
}

void QBLApplication::loadCommandEquivalents()
{
    m_commands.loadCommandEquivalents(supportFolder());
}

bool QBLApplication::saveModifiedCommands() const
{
    return m_commands.saveModifiedCommands(supportFolder());
}

// ---- menus

QMenu* QBLApplication::menuForCommandGroup(const QBLCommandGroup& group)
{
    auto* menu = new QMenu(group.title());
    for (const auto& item : group.items()) {
        if (!item) {
            menu->addSeparator();
        } else if (auto* sub = qobject_cast<QBLCommandGroup*>(item.get())) {
            QMenu* submenu = menuForCommandGroup(*sub);
            submenu->setParent(menu, submenu->windowFlags());
            menu->addMenu(submenu);
        } else if (auto* command = qobject_cast<QBLCommand*>(item.get())) {
            QAction* action = command->newMenuItem(menu);
            action->setProperty(CommandProperty, QVariant::fromValue(QPointer<QObject>(command)));
            connect(action, &QAction::triggered, this, [this, action] {
                QBLCommand* command = commandOf(*action);
                if (!command)
                    return;
                const ActionSender sender{command, action, command->tag(), action->data()};
                auto* explicitTarget = dynamic_cast<Responder*>(QBLExtension::target(*action));
                sendAction(command->action(), sender, explicitTarget);
            });
            menu->addAction(action);
        }
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(*menu); });
    return menu;
}

void QBLApplication::buildMainMenu()
{
    // The window items go with their menu.
    m_windowItems.clear();
    qDeleteAll(m_mainMenu);
    m_mainMenu.clear();
    for (const auto& group : m_commands.commandHierarchy())
        if (group->isMenu())
            m_mainMenu.append(menuForCommandGroup(*group));
    if (m_mainMenu.isEmpty()) {
        // The stand-in for a tree that did not load: Quit alone.
        auto* menu = new QMenu(QBLLocalizedString(QStringLiteral("Commands_applicationMenu_sonavel")));
        QAction* quit = menu->addAction(QBLLocalizedString(QStringLiteral("Commands_quit")));
        connect(quit, &QAction::triggered, this, [this] { terminate(); });
        m_mainMenu.append(menu);
    }
    // A rebuilt Window menu stays the windows menu.
    if (!m_windowsMenu && m_hadWindowsMenu) {
        const QString windowTitle = QBLLocalizedString(QStringLiteral("Commands_windowMenu_window"));
        for (QMenu* menu : std::as_const(m_mainMenu))
            if (menu->title() == windowTitle)
                setWindowsMenu(menu);
    }
    for (const auto& bar : std::as_const(menuBars()))
        if (bar)
            attachMainMenu(bar);
    if (m_delegate)
        m_delegate->mainMenuRebuilt();
}

void QBLApplication::insertMainMenu(QMenu* menu, qsizetype index)
{
    m_mainMenu.insert(qBound<qsizetype>(0, index, m_mainMenu.size()), menu);
    for (const auto& bar : std::as_const(menuBars()))
        if (bar)
            attachMainMenu(bar);
}

void QBLApplication::moveMainMenu(QMenu* menu, qsizetype index)
{
    const qsizetype from = m_mainMenu.indexOf(menu);
    if (from < 0 || from == index)
        return;
    m_mainMenu.removeAt(from);
    insertMainMenu(menu, index);
}

void QBLApplication::attachMainMenu(QMenuBar* menuBar)
{
    if (!menuBars().contains(menuBar))
        menuBars().append(menuBar);
    menuBar->clear();
    for (QMenu* menu : std::as_const(m_mainMenu))
        menuBar->addMenu(menu);
}

QMenu* QBLApplication::windowsMenu() const
{
    return m_windowsMenu.data();
}

void QBLApplication::setWindowsMenu(QMenu* menu)
{
    if (m_windowsMenu == menu)
        return;
    m_windowsMenu = menu;
    m_hadWindowsMenu = m_hadWindowsMenu || menu;
    if (menu)
        connect(menu, &QMenu::aboutToShow, this, &QBLApplication::rebuildWindowsMenu);
}

void QBLApplication::rebuildWindowsMenu()
{
    if (!m_windowsMenu)
        return;
    qDeleteAll(m_windowItems);
    m_windowItems.clear();
    for (QWidget* widget : topLevelWidgets()) {
        auto* window = qobject_cast<WindowController*>(widget);
        if (!window || !window->isVisible())
            continue;
        QString title = window->windowTitle();
        title.remove(QStringLiteral("[*]"));
        QAction* item = m_windowsMenu->addAction(title);
        item->setCheckable(true);
        item->setChecked(window->isActiveWindow());
        connect(item, &QAction::triggered, window, [window] {
            window->showNormal();
            window->raise();
            window->activateWindow();
        });
        m_windowItems.append(item);
    }
}

void QBLApplication::validateMenu(QMenu& menu)
{
    for (QAction* action : menu.actions()) {
        QBLCommand* command = commandOf(*action);
        if (!command)
            continue;
        const ActionSender sender{command, action, command->tag(), action->data()};
        Responder* target = dynamic_cast<Responder*>(QBLExtension::target(*action));
        if (!target || !target->respondsToAction(command->action()))
            target = targetForAction(command->action());
        const ActionValidation state = target ? target->validateAction(command->action(), sender) : ActionValidation{false, {}};
        QBLExtension::applyValidation(*action, state);
        if (state.title) {
            // The key equivalent's text stays after the tab.
            const QString text = action->text();
            const qsizetype tab = text.indexOf(u'\t');
            action->setText(tab < 0 ? *state.title : *state.title + text.mid(tab));
        }
    }
}

// ---- actions

std::vector<Responder*> QBLApplication::responderChain(std::vector<std::unique_ptr<Responder>>& owned)
{
    std::vector<Responder*> chain;
    QWidget* focus = m_keyReceiver ? m_keyReceiver.data() : focusWidget();
    if (!focus)
        focus = activeWindow();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (auto* responder = dynamic_cast<Responder*>(w))
            chain.push_back(responder);
        // Bars, panes and popover contents answer for their views.
        if (auto* controller = dynamic_cast<Responder*>(ViewController::controllerOfView(w)))
            chain.push_back(controller);
    }
    QWidget* window = focus ? focus->window() : nullptr;
    if (window && !qobject_cast<WindowController*>(window)) {
        owned.push_back(std::make_unique<WindowCloseResponder>(window));
        chain.push_back(owned.back().get());
    }
    std::shared_ptr<DocumentBase> document;
    if (auto* documentWindow = qobject_cast<WindowController*>(window))
        document = documentWindow->documentBase();
    if (!document)
        document = DocumentController::shared().orderedDocuments().value(0);
    if (document) {
        owned.push_back(std::make_unique<DocumentResponder>(document, window));
        chain.push_back(owned.back().get());
    }
    chain.push_back(m_delegate.get());
    chain.push_back(this);
    return chain;
}

Responder* QBLApplication::targetForAction(const QString& action)
{
    if (action.isEmpty())
        return nullptr;
    m_chainStorage.clear();
    for (Responder* responder : responderChain(m_chainStorage))
        if (responder->respondsToAction(action))
            return responder;
    return nullptr;
}

bool QBLApplication::sendAction(const QString& action, const ActionSender& sender, Responder* target)
{
    if (!target || !target->respondsToAction(action))
        target = targetForAction(action);
    if (!target)
        return false;
    target->performAction(action, sender);
    return true;
}

bool QBLApplication::sendActionFrom(QWidget* from, const QString& action, const ActionSender& sender)
{
    const QPointer<QWidget> previous = m_keyReceiver;
    m_keyReceiver = from;
    Responder* target = targetForAction(action);
    m_keyReceiver = previous;
    return sendAction(action, sender, target);
}

void QBLApplication::performCommand(QBLCommand& command)
{
    const ActionSender sender{&command, nullptr, command.tag(), command.representedObject()};
    const QBLCommandGroup* group = command.group();
    if (!group || !group->isMenu()) {
        sendAction(command.action(), sender);
        return;
    }
    Responder* target = targetForAction(command.action());
    if (!target || !target->validateAction(command.action(), sender).enabled)
        return;
    if (QAction* item = command.menuItem()) {
        // Through the menu item, so the item is the sender.
        item->setEnabled(true);
        item->trigger();
        return;
    }
    target->performAction(command.action(), sender);
}

bool QBLApplication::respondsToAction(const QString& action) const
{
    return action == QLatin1String("terminate:") || action == QLatin1String("arrangeInFront:");
}

void QBLApplication::performAction(const QString& action, const ActionSender&)
{
    if (action == QLatin1String("terminate:")) {
        // Not from inside the key event or menu that asked.
        QTimer::singleShot(0, this, [this] { terminate(); });
        return;
    }
    for (QWidget* widget : topLevelWidgets())
        if (qobject_cast<WindowController*>(widget) && widget->isVisible())
            widget->raise();
}

// ---- key dispatch

void QBLApplication::addKeyDownDelegate(const std::shared_ptr<KeyDownEventDelegate>& delegate)
{
    if (delegate && std::find(m_keyDownDelegates.begin(), m_keyDownDelegates.end(), delegate) == m_keyDownDelegates.end())
        m_keyDownDelegates.push_back(delegate);
}

void QBLApplication::removeKeyDownDelegate(const KeyDownEventDelegate* delegate)
{
    std::erase_if(m_keyDownDelegates, [delegate](const auto& d) { return d.get() == delegate; });
}

bool QBLApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Hide && m_quitsAfterLastWindow && !m_lastWindowCheckQueued && receiver->isWidgetType()
        && static_cast<QWidget*>(receiver)->isWindow()) {
        // Once the hiding is done: a window may hide to show again.
        m_lastWindowCheckQueued = true;
        QTimer::singleShot(0, this, &QBLApplication::quitIfNothingIsOpen);
    }
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        auto* key = static_cast<QKeyEvent*>(event);
        return type == QEvent::KeyPress ? dispatchKey(widget, key) : overrideShortcut(widget, key);
    }
    return QApplication::notify(receiver, event);
}

QBLApplication::Route QBLApplication::route(QWidget* receiver, const QKeyEvent* event) const
{
    const QWidget* window = receiver->window();
    if (qobject_cast<const QFileDialog*>(window) || isNonFloatingPanel(window))
        return Route::Qt;
    if (isTextWidget(receiver))
        return Route::Text;
    const bool plain = !(KeyEquivalents::flagsForQtModifiers(event->modifiers()) & CommandOptionControl);
    const int key = event->key();
    if (plain && qobject_cast<const QTreeView*>(receiver) && isArrow(key))
        return Route::Qt;
    if (plain && qobject_cast<const QAbstractItemView*>(receiver) && (key == Qt::Key_Up || key == Qt::Key_Down))
        return Route::Qt;
    return Route::Commands;
}

QBLCommand* QBLApplication::matchingCommand(const QKeyEvent* event, bool menuOnly) const
{
    const char16_t code = KeyEquivalents::codeForQtKey(event->key());
    if (!code)
        return nullptr;
    const quint64 mask = KeyEquivalents::flagsForQtModifiers(event->modifiers()) & KeyEquivalents::DeviceIndependentMask;
    return m_commands.commandForKey(code, mask, menuOnly);
}

bool QBLApplication::overrideShortcut(QWidget* receiver, QKeyEvent* event)
{
    // Claim the key from Qt's shortcuts when the dispatch will use it.
    const Route route = this->route(receiver, event);
    if (route == Route::Commands
        && (m_windowCapture || m_focusCapture || !m_keyDownDelegates.empty() || matchingCommand(event, false))) {
        event->accept();
        return true;
    }
    if (route == Route::Text && menuCommandBeforeText(event)) {
        event->accept();
        return true;
    }
    return QApplication::notify(receiver, event);
}

QBLCommand* QBLApplication::menuCommandBeforeText(const QKeyEvent* event) const
{
    const quint64 flags = KeyEquivalents::flagsForQtModifiers(event->modifiers());
    if (!(flags & CommandOptionControl) || textFieldKeeps(event))
        return nullptr;
    return matchingCommand(event, true);
}

bool QBLApplication::dispatchKey(QWidget* receiver, QKeyEvent* event)
{
    switch (route(receiver, event)) {
    case Route::Qt:
        return QApplication::notify(receiver, event);
    case Route::Text: {
        if (QBLCommand* command = menuCommandBeforeText(event)) {
            performWithReceiver(*command, receiver);
            event->accept();
            return true;
        }
        const bool result = QApplication::notify(receiver, event);
        // Qt's handling stands for the window's own: a modified key no widget
        // took goes on to the menus.
        const quint64 flags = KeyEquivalents::flagsForQtModifiers(event->modifiers());
        if (event->isAccepted() || !(flags & CommandOptionControl))
            return result;
        if (QBLCommand* command = matchingCommand(event, true)) {
            performWithReceiver(*command, receiver);
            event->accept();
            return true;
        }
        return result;
    }
    case Route::Commands:
        break;
    }
    if (m_windowCapture && m_windowCapture(receiver, event))
        return true;
    if (m_focusCapture && m_focusCapture(receiver, event))
        return true;
    // A copy: a delegate may remove itself.
    const auto delegates = m_keyDownDelegates;
    for (const auto& delegate : delegates)
        if (delegate->handleKeyDownEvent(event))
            return true;
    if (QBLCommand* command = matchingCommand(event, false)) {
        performWithReceiver(*command, receiver);
        event->accept();
        return true;
    }
    return QApplication::notify(receiver, event);
}

void QBLApplication::performWithReceiver(QBLCommand& command, QWidget* receiver)
{
    // The responder chain starts at the widget the key went to.
    const QPointer<QWidget> previous = m_keyReceiver;
    m_keyReceiver = receiver;
    command.perform();
    m_keyReceiver = previous;
}

// ---- life

void QBLApplication::finishLaunching()
{
    // What the first window does not need waits until it is shown.
    FirstWindow::beginLaunch();
    addTrace(QStringLiteral("srandom"));
    srandom(unsigned(time(nullptr)));
    addTrace(QStringLiteral("urlHandler"));
    if (ApplicationDelegate::hooks().registerURLHandler)
        ApplicationDelegate::hooks().registerURLHandler(*m_delegate);
    m_delegate->installServices();
    addTrace(QStringLiteral("loadDefaultCommands"));
    loadDefaultCommands();
    addTrace(QStringLiteral("buildMainMenu"));
    buildMainMenu();
    m_delegate->applicationWillFinishLaunching();
    addTrace(QStringLiteral("loadCommandEquivalents"));
    loadCommandEquivalents();
    addTrace(QStringLiteral("soundCloud"));
    // Reads the keyring, as the Dropbox session does.
    if (ApplicationDelegate::hooks().configureSoundCloud)
        FirstWindow::afterShown(m_delegate.get(), [this] {
            if (const auto& configure = ApplicationDelegate::hooks().configureSoundCloud)
                configure(*m_delegate);
        });
    m_delegate->applicationDidFinishLaunching();
    connect(this, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_delegate->applicationDidBecomeActive();
    });
    // Alerts raised before the loop runs are shown once it does.
    QTimer::singleShot(0, this, [this] {
        m_running = true;
        ShellUserInterface::loopStarted();
        FirstWindow::loopStarted();
    });
}

int QBLApplication::run(const QStringList& arguments)
{
    // The session's end asks nothing: the session kills what is still
    // running seconds later.
    m_sessionSignals = std::make_unique<SessionSignals>([this](int) {
        QTimer::singleShot(0, this, [this] { endSession(); });
    });
    m_quitsAfterLastWindow = true;
    // The main menu bar asks the session bus whether a global menu is
    // served. Connecting to the bus, or finding there is none after trying
    // to start one, takes milliseconds: begun now on a pool thread, it is
    // done by the time the first window makes its menu bar.
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
    // So do the image format plug-ins, which the first image read loads and
    // asks, each of them, whatever its format: the menu bar's and the
    // toolbar's extension icons, made with the window.
    QThreadPool::globalInstance()->start([] {
        QBuffer probe;
        probe.setData(QByteArrayLiteral("\x89PNG"));
        QImageReader(&probe).canRead();
    });
    // Offline conversions keep the FFT plans they measure for later runs.
    TNZConverterEngine::keepMeasuredPlansIn(
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
                          + applicationName() + QStringLiteral("/fftw-wisdom"))
            .constData());
    const bool opensFiles = std::any_of(arguments.begin(), arguments.end(), [](const QString& argument) {
        return !argument.startsWith(QLatin1String("sonavel:"), Qt::CaseInsensitive);
    });
    m_delegate->setOpensFilesAtLaunch(opensFiles);
    finishLaunching();
    if (!arguments.isEmpty())
        QTimer::singleShot(0, this, [this, arguments] {
            // Files that open nothing (a folder without a document, a
            // damaged one) leave a start without them, once they are
            // refused: not an exit when the alert closes.
            if (!handleArguments(arguments) && DocumentController::shared().orderedDocuments().isEmpty())
                m_delegate->openUntitledDocument();
        });
    const int result = exec();
    noteQuitStep("loop ended");
    // The measuring thread writes the cache folder: it ends first.
    TNZConverterEngine::stopMeasuringPlans();
    noteQuitStep("plans stopped");
    return result;
}

bool QBLApplication::terminate()
{
    // A second request (a signal while a question is up) waits for the first.
    if (m_terminating)
        return false;
    m_terminating = true;
    notingQuit = lcQuit().isDebugEnabled();
    quitClock.start();
    noteQuitStep("quit");
    const auto reset = qScopeGuard([this] { m_terminating = false; });
    // Documents reviewed leave the screen and the document list at once, as
    // a window's Close would take them; they are taken apart only when the
    // quit stops short of the end.
    QList<std::shared_ptr<DocumentBase>> reviewed;
    auto closeReviewed = qScopeGuard([&] {
        for (const auto& document : std::as_const(reviewed))
            m_terminated ? leaveForExit(document) : document->close();
    });
    const auto documents = DocumentController::shared().orderedDocuments();
    for (const auto& document : documents) {
        if (m_sessionEnded)
            return false;
        if (document->fileURL().isEmpty()) {
            if (!keepUntitledDocument(document))
                return false;
            continue;
        }
        // A save the user began (Save, then Quit at once) ends first: its
        // document is then saved, not busy and not to be asked about.
        document->waitForSaves();
        if (const auto* model = dynamic_cast<const Document*>(document.get()))
            while (model->isSaving() && !m_sessionEnded)
                processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (m_sessionEnded)
            return false;
        bool answered = false;
        bool close = false;
        m_delegate->reviewDocument(document, [&answered, &close](bool ok) {
            answered = true;
            close = ok;
        });
        while (!answered && !m_sessionEnded)
            processEvents(QEventLoop::WaitForMoreEvents);
        if (!close || m_sessionEnded)
            return false;
        reviewed.append(document);
        hideWindows(*document);
        DocumentController::shared().removeDocument(document.get());
    }
    closeReviewed.dismiss();
    noteQuitStep("documents reviewed");
    for (const auto& document : std::as_const(reviewed)) {
        leaveForExit(document);
        // Saved or not to be saved: what jobs wrote for records never saved
        // goes, as with a window's Close.
        document->discardUnsavedFiles();
    }
    for (const auto& document : DocumentController::shared().orderedDocuments())
        leaveForExit(document);
    noteQuitStep("documents left");
    m_delegate->applicationWillTerminate();
    noteQuitStep("terminated");
    m_terminated = true;
    quit();
    return true;
}

void QBLApplication::noteQuitStep(const char* step)
{
    if (notingQuit)
        std::fprintf(stderr, "sonavel.quit: %s: %.1f ms (monotonic clock %.1f ms)\n", step,
                     double(quitClock.nsecsElapsed()) / 1e6,
                     double(quitClock.msecsSinceReference()) + double(quitClock.nsecsElapsed()) / 1e6);
}

void QBLApplication::endSession()
{
    if (m_terminated || m_sessionEnded)
        return;
    m_sessionEnded = true;
    addTrace(QStringLiteral("sessionEnd"));
    notingQuit = lcQuit().isDebugEnabled();
    quitClock.start();
    noteQuitStep("session ends");
    QVariantList unkept;
    for (const auto& document : DocumentController::shared().orderedDocuments()) {
        if (const auto failure = keepForNextStart(document)) {
            qWarning().noquote() << "changes of" << document->displayName()
                                 << "not kept at the session's end:" << failure->localizedDescription();
            unkept.append(QVariantMap{{QStringLiteral("name"), document->displayName()},
                                      {QStringLiteral("reason"), failure->localizedDescription()}});
        }
    }
    if (!unkept.isEmpty())
        KeptChanges::noteUnkept(unkept);
    for (const auto& document : DocumentController::shared().orderedDocuments())
        leaveForExit(document);
    m_delegate->applicationWillTerminate();
    m_terminated = true;
    // Also ends the loops of questions that are up.
    quit();
}

std::optional<PlatformError> QBLApplication::keepForNextStart(const std::shared_ptr<DocumentBase>& document)
{
    // A save under way (an import's autosave) ends first rather than fail
    // the keeping; an import is stopped, since none can be saved while it
    // runs. Both are bounded: the session kills the program soon.
    // Imports are looked for at every pass: an untitled document's import
    // is queued only once the autosave it begins has ended.
    auto* model = dynamic_cast<Document*>(document.get());
    const auto busy = [&] {
        bool importing = false;
        if (model && model->operationQueue())
            for (const auto& operation : model->operationQueue()->operations())
                if (dynamic_cast<DocumentImportJob*>(operation.get()) && !operation->isFinished()) {
                    operation->cancel();
                    importing = true;
                }
        return importing || (model && model->isSaving());
    };
    QDeadlineTimer deadline(10000);
    document->waitForSaves();
    do {
        while (busy() && !deadline.hasExpired())
            processEvents(QEventLoop::WaitForMoreEvents, 20);
        // What a cancelled import or an ended save hands back lands on this thread.
        processEvents();
    } while (busy() && !deadline.hasExpired());
    if (!document->isDocumentEdited() || !document->hasUnautosavedChanges())
        return std::nullopt;
    bool done = false;
    std::optional<PlatformError> failure;
    KeptChanges::keep(document, [&done, &failure](const PlatformError* error) {
        if (error)
            failure = *error;
        done = true;
    });
    document->waitForSaves();
    while (!done)
        processEvents(QEventLoop::WaitForMoreEvents, 20);
    return failure;
}

void QBLApplication::hideWindows(const DocumentBase& document)
{
    for (const auto& controller : document.windowControllers())
        if (auto* window = dynamic_cast<QWidget*>(controller.get()))
            window->hide();
}

void QBLApplication::leaveForExit(const std::shared_ptr<DocumentBase>& document)
{
    // Never freed: the process ends next, and taking a document of thousands
    // of layers apart (each of its windows' bindings, its graph) costs
    // seconds that the end does not need. What other threads run for it
    // ends here.
    static auto* const left = new QList<std::shared_ptr<DocumentBase>>;
    hideWindows(*document);
    document->stopForExit();
    DocumentController::shared().removeDocument(document.get());
    left->append(document);
}

void QBLApplication::releaseDocuments()
{
    const auto documents = DocumentController::shared().orderedDocuments();
    for (const auto& document : documents) {
        document->waitForSaves();
        for (const auto& window : document->windowControllers())
            document->removeWindowController(window.get());
        DocumentController::shared().removeDocument(document.get());
    }
}

bool QBLApplication::keepUntitledDocument(const std::shared_ptr<DocumentBase>& document)
{
    // Untitled documents stay in the autosave folder and open again at the
    // next start.
    // A save under way (the autosave an import begins) ends first: the
    // autosave would fail on it.
    document->waitForSaves();
    if (const auto* model = dynamic_cast<const Document*>(document.get()))
        while (model->isSaving())
            processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (!document->isDocumentEdited() || !document->hasUnautosavedChanges())
        return true;
    bool done = false;
    std::optional<PlatformError> failure;
    document->autosave([&done, &failure](const PlatformError* error) {
        if (error)
            failure = *error;
        done = true;
    });
    document->waitForSaves();
    while (!done)
        processEvents(QEventLoop::WaitForMoreEvents);
    if (!failure)
        return true;
    if (m_sessionEnded)
        return false;
    // Quitting now would lose the document: the user decides.
    qWarning().noquote() << "autosave at quit failed:" << failure->localizedDescription();
    DocumentUserInterface* ui = DocumentBase::userInterface();
    const QString name = document->displayName();
    QString reason = failure->localizedDescription();
    if (!reason.isEmpty() && !reason.endsWith(u'.'))
        reason += u'.';
    const int answer = ui ? ui->runModalAlert(
                                QBLLocalizedString(QStringLiteral("Document_quitAutosaveFailed_message")).replace(QLatin1String("%@"), name),
                                QBLLocalizedString(QStringLiteral("Document_quitAutosaveFailed_informative"))
                                    .replace(QLatin1String("%@"), reason),
                                {QBLLocalizedString(QStringLiteral("Document_quitAutosaveFailed_saveAs")),
                                 QBLLocalizedString(QStringLiteral("Document_quitAutosaveFailed_discard")),
                                 QBLLocalizedString(QStringLiteral("Document_quitAutosaveFailed_cancel"))})
                          : -1;
    // The session ended while this was asked: the answer is no one's.
    if (m_sessionEnded)
        return false;
    if (answer == 1) {
        document->close();
        return true;
    }
    if (answer != 0)
        return false;
    bool answered = false;
    bool saved = false;
    auto* window = document->windowControllers().isEmpty() ? nullptr
                                                           : dynamic_cast<QWidget*>(document->windowControllers().first().get());
    DocumentCommands::saveAs(document, window, [&answered, &saved](bool ok) {
        answered = true;
        saved = ok;
    });
    while (!answered && !m_sessionEnded)
        processEvents(QEventLoop::WaitForMoreEvents);
    if (saved)
        document->close();
    return saved;
}

void QBLApplication::bringForwardOrOpenUntitled()
{
    for (const auto& document : DocumentController::shared().orderedDocuments())
        for (const auto& controller : document->windowControllers())
            if (auto* window = dynamic_cast<QWidget*>(controller.get())) {
                if (window->isMinimized())
                    window->showNormal();
                window->show();
                window->raise();
                window->activateWindow();
                return;
            }
    m_delegate->openUntitledDocument();
}

void QBLApplication::quitIfNothingIsOpen()
{
    m_lastWindowCheckQueued = false;
    if (!m_running || m_terminating || m_terminated || !DocumentController::shared().orderedDocuments().isEmpty())
        return;
    const auto windows = topLevelWidgets();
    if (std::any_of(windows.begin(), windows.end(), isShownWindow))
        return;
    terminate();
}

// ---- URLs and files

void QBLApplication::getUrl(const QString& urlString)
{
    const QUrl url(urlString, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("sonavel"), Qt::CaseInsensitive) != 0) {
        qWarning().noquote() << "not a sonavel URL:" << urlString.left(200);
        return;
    }
    // The query as sent: the parser above repairs bad escapes, which the
    // handlers refuse.
    QByteArray encodedQuery;
    if (const qsizetype mark = urlString.indexOf(u'?'); mark >= 0) {
        const qsizetype hash = urlString.indexOf(u'#', mark);
        encodedQuery = urlString.mid(mark + 1, hash < 0 ? -1 : hash - mark - 1).toUtf8();
    }
    const QString host = url.host();
    if (host.compare(QLatin1String("applescript"), Qt::CaseInsensitive) == 0) {
        const auto query = strictPercentDecoded(encodedQuery);
        if (!query || query->isEmpty()) {
            qWarning("applescript URL without a script that decodes: ignored");
            return;
        }
        const QString source = QStringLiteral("with timeout of 43200 seconds\ntell application \"Sonavel\"\n") + *query
                             + QStringLiteral("\nend tell\nend timeout");
        // Any program or web page can send this: the user sees the script
        // and decides.
        Alert alert;
        alert.messageText = QBLLocalizedString(QStringLiteral("ApplicationDelegate_runScript_message"));
        alert.informativeText = *query;
        alert.buttons = {QBLLocalizedString(QStringLiteral("ApplicationDelegate_runScript_run")),
                         QBLLocalizedString(QStringLiteral("ApplicationDelegate_cancel"))};
        alert.defaultButton = 1;
        AlertPresenter::shared().present(alert, nullptr, [source](int response) {
            if (response != NSAlertFirstButtonReturn)
                return;
            Script::Options options;
            options.wrap = false;
            options.record = false;
            options.environment = Action::scriptingEnvironment();
            // On the script pool, as actions run: a script that never ends
            // leaves the program answering, and quitting cancels it. The
            // pool logs its errors.
            Script(source, options).executeAsynchronously();
        });
        return;
    }
    if (host.compare(QLatin1String("oauth"), Qt::CaseInsensitive) == 0) {
        if (const auto& redirect = ApplicationDelegate::hooks().soundCloudRedirect)
            redirect(url);
        return;
    }
    m_delegate->handleURL(url, encodedQuery);
}

bool QBLApplication::handleArguments(const QStringList& arguments)
{
    // A start without arguments asks for the program: on Linux a program
    // without a window cannot be seen.
    if (arguments.isEmpty()) {
        bringForwardOrOpenUntitled();
        return true;
    }
    QStringList files;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("sonavel:"), Qt::CaseInsensitive))
            getUrl(argument);
        else
            files.append(argument);
    }
    return files.isEmpty() || m_delegate->openFiles(files);
}
