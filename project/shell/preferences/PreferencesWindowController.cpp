/*
 * Builds the preferences window on first use and swaps panes in and out of it. window() makes the
 * toolbar from the pane list and ends by presenting "general"; from then on a click on an item
 * calls presentPane(), which makes a new pane, puts its view in the window and fits the window to
 * it. The window and the current pane both have a hold on the same view, so the view is taken out
 * of the window before either of them is released.
 */
#include "project/shell/preferences/PreferencesWindowController.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/ViewController.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/window/SavedFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QToolBar>

void PreferencesWindowController::install()
{
    ApplicationDelegate::hooks().makePreferencesWindowController = [] {
        return std::unique_ptr<PreferencesWindowControlling>(new PreferencesWindowController);
    };
}

const QList<std::pair<QString, QString>>& PreferencesWindowController::paneClasses()
{
    // In place of the storyboard's scenes; "general" comes first.
    static const QList<std::pair<QString, QString>> classes{
        {QStringLiteral("general"), QStringLiteral("GeneralPreferencesPane")},
        {QStringLiteral("document"), QStringLiteral("DocumentPreferencesPane")},
        {QStringLiteral("colors"), QStringLiteral("ColorsPreferencesPane")},
        {QStringLiteral("output"), QStringLiteral("OutputPreferencesPane")},
        {QStringLiteral("midi"), QStringLiteral("MIDIPreferencesPane")},
        {QStringLiteral("accounts"), QStringLiteral("AccountsPreferencesPane")},
        {QStringLiteral("commands"), QStringLiteral("QBLCommandsPreferencesPane")},
        {QStringLiteral("fileNames"), QStringLiteral("QBLSchemesPreferencesPane")},
        {QStringLiteral("updates"), QStringLiteral("UpdatesPreferencesPane")},
    };
    return classes;
}

PreferencesWindowController::PreferencesWindowController() = default;

PreferencesWindowController::~PreferencesWindowController()
{
    // Deleting a QMainWindow deletes its central widget, so the view is taken out first and left
    // to the pane. m_window is null when the window was never built.
    if (m_window)
        m_window->takeCentralWidget();
    m_currentPane.reset();
    delete m_window;
}

QMainWindow* PreferencesWindowController::window()
{
    if (!m_window) {
        // Set before the rest is built: windowDidLoad() below reaches presentPane(), which calls
        // window() again and must find it here instead of building a second one.
        m_window = new QMainWindow;
        m_window->setObjectName(QStringLiteral("PreferencesWindow"));
        m_toolbar = new QToolBar(m_window);
        m_toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
        m_toolbar->setMovable(false);
        m_toolbar->setFloatable(false);
        m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // With neither the toggle action nor a context menu, the user gets no menu entry that
        // hides the toolbar and with it the way to the other panes.
        m_toolbar->toggleViewAction()->setVisible(false);
        m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
        m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
        m_window->setUnifiedTitleAndToolBarOnMac(true);
        // No menu bar: the application's menus do not fit a window this
        // narrow, and their keys reach it without one.
        m_items = new QActionGroup(m_window);
        m_items->setExclusive(true);
        for (const auto& [identifier, className] : paneClasses()) {
            // A pane nobody registered has no item.
            if (!ClassRegistry::shared().isSubclass(className, ViewController::staticClassName()))
                continue;
            QAction* item = m_toolbar->addAction(QBLLocalizedString(QStringLiteral("Preferences_%1").arg(identifier)));
            // The object name carries the identifier; itemIdentifiers() and the check loop in
            // presentPane() read it back.
            item->setObjectName(identifier);
            item->setCheckable(true);
            m_items->addAction(item);
            // triggered comes from the user's click and not from setChecked(), so checking an item
            // in presentPane() does not present the pane again.
            connect(item, &QAction::triggered, this, [this, id = identifier] { presentPane(id); });
        }
        // Last, so that the "general" item already exists and gets its check mark.
        windowDidLoad();
    }
    return m_window;
}

void PreferencesWindowController::windowDidLoad()
{
    presentPane(QStringLiteral("general"));
}

void PreferencesWindowController::showWindow()
{
    QMainWindow* w = window();
    // A window manager places it where it finds room, which for a pane
    // taller than the room left can be partly below the screen.
    if (!w->isVisible())
        SavedFrame::keepOnScreen(*w);
    w->show();
    w->raise();
    w->activateWindow();
}

QStringList PreferencesWindowController::itemIdentifiers() const
{
    QStringList identifiers;
    // Empty until window() has built the toolbar.
    if (m_items)
        for (const QAction* item : m_items->actions())
            identifiers.append(item->objectName());
    return identifiers;
}

void PreferencesWindowController::presentPane(const QString& identifier)
{
    QString className;
    for (const auto& [id, name] : paneClasses())
        if (id == identifier)
            className = name;
    std::shared_ptr<ViewController> pane = ViewController::create(className);
    // An unknown identifier leaves the class name empty. When no pane can be made, the one on show
    // stays, with its title.
    if (!pane)
        return;
    // On a fresh controller this call builds the window: presentPane("midi") first runs a nested
    // presentPane("general"), whose pane is then replaced here.
    QMainWindow* w = window();
    // The previous pane goes with its view; the window must not delete it.
    w->takeCentralWidget();
    m_currentPane = pane;
    m_currentIdentifier = identifier;
    QWidget* view = pane->view();
    w->setCentralWidget(view);
    view->show();
    if (m_items)
        for (QAction* item : m_items->actions())
            item->setChecked(item->objectName() == identifier);
    if (!view->windowTitle().isEmpty())
        w->setWindowTitle(view->windowTitle());
    // The old pane's fixed size still limits adjustSize(). setFixedSize() replaces both the
    // minimum and the maximum, so the window can shrink as well as grow.
    w->adjustSize();
    w->setFixedSize(w->sizeHint());
    // A taller pane grows the window down from where it stands.
    SavedFrame::moveOnScreen(*w);
}
