#pragma once
// The preferences window: a toolbar of exclusive items, one per registered
// pane, and the pane shown below it. Each presentation makes the pane anew,
// so its controls read the defaults again. Main thread.

#include "project/shell/interface/ApplicationDelegate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QActionGroup;
class QMainWindow;
class QToolBar;
class ViewController;

class PreferencesWindowController : public QObject, public PreferencesWindowControlling {
    Q_OBJECT
public:
    // Installs the controller's maker in the application delegate.
    static void install();

    // Toolbar identifiers in order and the pane class each shows.
    static const QList<std::pair<QString, QString>>& paneClasses();

    PreferencesWindowController();
    ~PreferencesWindowController() override;

    QMainWindow* window();
    // Loads the window (presenting "general") on first use, then raises it.
    void showWindow() override;
    void presentPane(const QString& identifier);

    ViewController* currentPane() const { return m_currentPane.get(); }
    QString currentIdentifier() const { return m_currentIdentifier; }
    QToolBar* toolbar() const { return m_toolbar; }
    // The identifiers that have an item (registered panes only).
    QStringList itemIdentifiers() const;

private:
    void windowDidLoad();

    QPointer<QMainWindow> m_window;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_items = nullptr;
    std::shared_ptr<ViewController> m_currentPane;
    QString m_currentIdentifier;
};
