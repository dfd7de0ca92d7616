#pragma once
// The application's delegate: its defaults and music folder at init, the
// services, menus and MIDI while launching, the documents it opens and
// their windows, and the steps at termination. The steps other parts of the
// shell fill (database, colours, shapes, actions, scripts, online clients)
// are hooks they install before the application starts.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/ui/Responder.h"
#include "project/core/QBLError.h"
#include "project/shell/EffectsDatabase.h"
#include "project/shell/QBLCommandGroup.h"
#include "project/shell/interface/Action.h"

#include <QColor>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class DocumentBase;
class DocumentWindowController;
class QBLApplication;
class QMenu;
class Shape;

// The preferences window's controller, made by the preferences library.
class PreferencesWindowControlling {
public:
    virtual ~PreferencesWindowControlling() = default;
    virtual void showWindow() = 0;
};

class ApplicationDelegate : public QObject, public Responder {
    Q_OBJECT
public:
    struct Hooks {
        // Starts taking "sonavel:" URLs and files from later starts.
        std::function<void(ApplicationDelegate&)> registerURLHandler;
        // Stand-ins for the delegate's own effects database steps (tests).
        std::function<bool(QBLErrorRef* error)> startupEffectsDatabase;
        std::function<void()> shutdownEffectsDatabase;
        std::function<void(ApplicationDelegate&)> createDropboxSession;
        std::function<void(ApplicationDelegate&)> configureSoundCloud;
        // The SoundCloud client's sign-in redirect ("sonavel://oauth...").
        std::function<void(const QUrl&)> soundCloudRedirect;
        // Makes the preferences window's controller (once, on first use).
        std::function<std::unique_ptr<PreferencesWindowControlling>()> makePreferencesWindowController;
    };
    static Hooks& hooks();

    // Makes the window of an opened document; one factory, replaced when
    // the full document window arrives.
    using WindowFactory = std::function<std::shared_ptr<DocumentWindowController>(const std::shared_ptr<DocumentBase>&)>;

    // The delegate's init: defaults, observer, music folder.
    explicit ApplicationDelegate(QBLApplication& application);
    ~ApplicationDelegate() override;

    // Before any script can arrive: scripting, alerts, the documents'
    // questions, the document factory and the document controller.
    void installServices();
    void applicationWillFinishLaunching();
    // "Launched", then the documents a crash left, else an untitled one
    // unless the start was given files to open.
    void applicationDidFinishLaunching();
    void setOpensFilesAtLaunch(bool opens) { m_opensFilesAtLaunch = opens; }
    void applicationDidBecomeActive();
    void applicationWillTerminate();

    // ---- documents
    std::shared_ptr<DocumentBase> openUntitledDocument();
    std::shared_ptr<DocumentBase> openDocument(const QUrl& url);
    // Adds the document in front and gives it its windows.
    void showDocument(const std::shared_ptr<DocumentBase>& document);
    // Asks about a busy or edited document; then `done(true)` once it may
    // close (after a save the user asked for), `done(false)` when it stays.
    void reviewDocument(const std::shared_ptr<DocumentBase>& document, std::function<void(bool)> done);
    // Reviews, then closes.
    void closeDocument(const std::shared_ptr<DocumentBase>& document);

    // ---- the effects database (its file in the support folder)
    EffectsDatabase& effectsDatabase()
    {
        m_effectsDatabase->ensureStarted();
        return *m_effectsDatabase;
    }
    // Opens or migrates it; false with the error, the program running on
    // without collections.
    bool startupEffectsDatabase(QBLErrorRef* error = nullptr) { return m_effectsDatabase->startup(error); }
    void shutdownEffectsDatabase() { m_effectsDatabase->shutdown(); }
    QList<EffectsCollectionPtr> effectsCollections() const
    {
        m_effectsDatabase->ensureStarted();
        return m_effectsDatabase->effectsCollections();
    }
    bool addCustomEffectsCollectionFromEffects(const QList<std::shared_ptr<Effect>>& effects, QBLErrorRef* error = nullptr)
    {
        return m_effectsDatabase->addCustomEffectsCollectionFromEffects(effects, error);
    }
    bool removeCustomEffectsCollections(const QList<EffectsCollectionPtr>& collections, QBLErrorRef* error = nullptr)
    {
        return m_effectsDatabase->removeCustomEffectsCollections(collections, error);
    }
    bool hasSnapshotForProcessor(const QBLAudioProcessor& processor)
    {
        return m_effectsDatabase->hasSnapshotForProcessor(processor);
    }
    void setSnapshot(const QImage& image, const QBLAudioProcessor& processor)
    {
        m_effectsDatabase->setSnapshot(image, processor);
    }
    QImage snapshotForEffect(const EffectsCollectionEffect& effect) { return m_effectsDatabase->snapshotForEffect(effect); }

    // The update feed of the release channel; empty without a host setting.
    QString feedURLString() const;
    void checkForUpdates();

    // ---- colours: the edit colours of ":/resources/colors.plist", fixed
    // after the first read.
    qsizetype numberOfColors() const;
    // Invalid when the index is not below the count.
    QColor colorAtIndex(qsizetype index) const;

    // ---- shapes: the library's shapes, each with a key command (no menu).
    void loadShapes();
    const QList<std::shared_ptr<Shape>>& shapes() const { return m_shapes; }
    qsizetype countOfShapes() const { return m_shapes.size(); }
    std::shared_ptr<Shape> objectInShapesAtIndex(qsizetype index) const { return m_shapes.value(index); }
    qsizetype indexOfObjectInShapes(const Shape* shape) const;
    QBLCommandGroupPtr shapesGroup() const { return m_shapesGroup; }

    // ---- actions: the factory ones (resource folder order), then the
    // custom ones of "<support>/Actions"; each with a command in the menu
    // group of the Actions menu.
    void loadActions(const QString& factoryFolder = QStringLiteral(":/resources/Actions"));
    QString customActionsFolder() const;
    const QList<ActionPtr>& actions() const { return m_actions; }
    qsizetype countOfActions() const { return m_actions.size(); }
    ActionPtr objectInActionsAtIndex(qsizetype index) const { return m_actions.value(index); }
    QBLCommandGroupPtr actionsGroup() const { return m_actionsGroup; }
    void insertActions(const QList<ActionPtr>& actions, const IndexSet& indexes);
    void removeActionsAtIndexes(const IndexSet& indexes);
    // Custom actions: each gets a new file in the support folder, the group
    // "custom" and a command.
    void addCustomActions(const QList<ActionPtr>& actions);
    void removeCustomActions(const QList<ActionPtr>& actions);
    // The Actions menu (main menu index 4): favourites first, then a
    // sub-menu per group.
    void updateActionMenu();
    QMenu* actionsMenu() const;

    // ---- the Scripts menu (main menu index 5): the user's scripts folder,
    // listed again on every activation.
    QString scriptsFolder() const;
    void insertScriptsMenu();
    void rebuildScriptsMenu();
    QMenu* scriptsMenu() const;
    // The main menu was made again from the command tree: the two menus
    // made here come back.
    void mainMenuRebuilt();
    void executeUserApplescript(const QUrl& url);

    // ---- URLs and opened files
    // "addAction" installs a custom action once the user agrees; any other
    // host goes to the current document.
    void handleURL(const QUrl& url);
    // The same with the query as the sender wrote it (a URL parser repairs
    // bad escapes, which are refused here).
    void handleURL(const QUrl& url, const QByteArray& encodedQuery);
    // True when a document opened or an import began.
    bool openFiles(const QStringList& paths);
    // The import script for opened files that are neither documents nor
    // action files.
    static QString importScriptText(const QStringList& paths, bool addNewAssetToNewLayer);

    // ---- preferences: made on first use, kept for the process.
    PreferencesWindowControlling* preferencesWindowController();
    void openPreferences();

    // Responder: newDocument:, openDocument:, checkForUpdates:,
    // openPreferences:, openScriptsDirectory:, the help links, importFCPXML:.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

signals:
    // After every insertion into or removal from actions().
    void actionsChanged(const ToManyChange& change);

private:
    void loadColors();
    void observeAction(const ActionPtr& action);
    void appendCommand(const ActionPtr& action);
    void openHelpLink(const QString& key);
    void importFCPXML();
    void addActionFromQuery(const QByteArray& query);

    QBLApplication& m_application;
    QList<std::shared_ptr<Shape>> m_shapes;
    QBLCommandGroupPtr m_shapesGroup;
    QList<ActionPtr> m_actions;
    QBLCommandGroupPtr m_actionsGroup;
    QPointer<QObject> m_scriptsMenu;  // a QMenu of the main menu
    // The scripts folder as last listed: a file added while the program stays
    // active lists at once (activation alone misses it on most desktops).
    QPointer<QFileSystemWatcher> m_scriptsWatcher;
    bool m_scriptsMenuInserted = false;
    bool m_opensFilesAtLaunch = false;
    int m_favoriteObserver = -1;
    std::unique_ptr<EffectsDatabase> m_effectsDatabase;
    mutable QList<QColor> m_colors;
    mutable bool m_colorsLoaded = false;
    std::unique_ptr<PreferencesWindowControlling> m_preferencesWindowController;
};
