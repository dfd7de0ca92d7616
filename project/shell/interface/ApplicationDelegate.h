#pragma once
// The application's delegate: its defaults and music folder at init, the
// services, menus and MIDI while launching, the documents it opens and
// their windows, and the steps at termination. The steps other parts of the
// shell fill (database, colours, shapes, actions, scripts, online clients)
// are hooks they install before the application starts.

#include "project/core/QBLError.h"
#include "project/shell/EffectsDatabase.h"
#include "project/shell/Responder.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class DocumentBase;
class DocumentWindowController;
class QBLApplication;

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
        // Registers the handler of "sonavel:" URLs.
        std::function<void(ApplicationDelegate&)> registerURLHandler;
        // Stand-ins for the delegate's own effects database steps (tests).
        std::function<bool(QBLErrorRef* error)> startupEffectsDatabase;
        std::function<void()> shutdownEffectsDatabase;
        std::function<void(ApplicationDelegate&)> loadColors;
        std::function<void(ApplicationDelegate&)> loadShapes;
        // The actions group and the Actions menu.
        std::function<void(ApplicationDelegate&)> loadActions;
        std::function<void(ApplicationDelegate&)> insertScriptsMenu;
        std::function<void(ApplicationDelegate&)> rebuildScriptsMenu;
        std::function<void(ApplicationDelegate&)> createDropboxSession;
        std::function<void(ApplicationDelegate&)> configureSoundCloud;
        // "favoriteActionKeys" changed.
        std::function<void(ApplicationDelegate&)> favoriteActionKeysChanged;
        // Makes the preferences window's controller (once, on first use).
        std::function<std::unique_ptr<PreferencesWindowControlling>()> makePreferencesWindowController;
    };
    static Hooks& hooks();

    // Makes the window of an opened document; one factory, replaced when
    // the full document window arrives.
    using WindowFactory = std::function<std::shared_ptr<DocumentWindowController>(const std::shared_ptr<DocumentBase>&)>;
    static void setWindowFactory(WindowFactory factory);

    // The delegate's init: defaults, observer, music folder.
    explicit ApplicationDelegate(QBLApplication& application);
    ~ApplicationDelegate() override;

    // Before any script can arrive: scripting, alerts, the documents'
    // questions, the document factory and the document controller.
    void installServices();
    void applicationWillFinishLaunching();
    // "Launched", then an untitled document or the ones a crash left.
    void applicationDidFinishLaunching();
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
    EffectsDatabase& effectsDatabase() { return *m_effectsDatabase; }
    // Opens or migrates it; false with the error, the program running on
    // without collections.
    bool startupEffectsDatabase(QBLErrorRef* error = nullptr) { return m_effectsDatabase->startup(error); }
    void shutdownEffectsDatabase() { m_effectsDatabase->shutdown(); }
    QList<EffectsCollectionPtr> effectsCollections() const { return m_effectsDatabase->effectsCollections(); }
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

    // ---- preferences: made on first use, kept for the process.
    PreferencesWindowControlling* preferencesWindowController();
    void openPreferences();

    // Responder: newDocument:, openDocument:, checkForUpdates:,
    // openPreferences:.
    bool respondsToAction(const QString& action) const override;
    void performAction(const QString& action, const ActionSender& sender) override;

private:
    QBLApplication& m_application;
    int m_favoriteObserver = -1;
    std::unique_ptr<EffectsDatabase> m_effectsDatabase;
    mutable QList<QColor> m_colors;
    mutable bool m_colorsLoaded = false;
    std::unique_ptr<PreferencesWindowControlling> m_preferencesWindowController;
};
