/*
 * Carries the program from start to end. The constructor sets up defaults and the effects database
 * object, installServices joins scripting, alerts and document making, and the launch steps fill
 * the menus while slower work waits for the first window. Documents get their windows in
 * showDocument and leave through reviewDocument, which may ask about saving. Menu actions arrive
 * by name and are sorted out in performAction. Shared objects get callbacks that hold this
 * delegate, which is why the destructor empties the hooks for actions, shapes and colours. At the
 * end, scripts stop before MIDI and the database do.
 */
#include "project/shell/interface/ApplicationDelegate.h"

#include "project/window/ColorTable.h"

#include "platform/foundation/Allocator.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/FirstWindow.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDIController.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentFailure.h"
#include "project/document/DocumentPackage.h"
#include "project/document/KeptChanges.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/shell/ApplicationScripting.h"
#include "project/shell/interface/DocumentCommands.h"
#include "project/window/SavedFrame.h"
#include "project/window/VideoPreviewController.h"
#include "project/window/WindowController.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "project/shell/interface/UnavailableEffects.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>
#include <vector>

namespace {

// The factory lives in a function-local static and is returned by reference, so assigning to the
// result replaces it for every document shown later.
ApplicationDelegate::WindowFactory& windowFactory()
{
    static ApplicationDelegate::WindowFactory factory = [](const std::shared_ptr<DocumentBase>& document) {
        (void)document;
        // Only empty hooks are filled, so one installed earlier stays in force, and later windows
        // find them set.
        auto& hooks = WindowController::hooks();
        if (!hooks.attachMainMenu)
            hooks.attachMainMenu = [](QMainWindow& window) { QBLApplication::instance()->attachMainMenu(window.menuBar()); };
        if (!hooks.closeDocument)
            hooks.closeDocument = [](const std::shared_ptr<DocumentBase>& document) {
                // A window's close request takes the reviewed way, so an edited document can still
                // ask to be saved.
                QBLApplication::instance()->delegate()->closeDocument(document);
            };
        if (!hooks.sendAction)
            hooks.sendAction = [](QWidget* from, const QString& action, const ActionSender& sender) {
                return QBLApplication::instance()->sendActionFrom(from, action, sender);
            };
        // The last reference may be dropped from inside one of the window's own event handlers;
        // deleteLater lets that handler finish before the window goes.
        return std::shared_ptr<DocumentWindowController>(new WindowController, [](DocumentWindowController* window) {
            static_cast<WindowController*>(window)->deleteLater();
        });
    };
    return factory;
}

// The error is taken by reference because callers fill it in the call that makes the first
// argument; a copy could be taken before that call ran. A failure that brings no error object
// shows nothing.
void alertIfFailed(bool ok, const QBLErrorRef& error)
{
    if (!ok && error)
        error->alert();
}

}  // namespace

// One set for the whole process, made on first use, so hooks can be installed before a delegate
// exists.
ApplicationDelegate::Hooks& ApplicationDelegate::hooks()
{
    static Hooks hooks;
    return hooks;
}

// The database object is made and shared here, but its start is only arranged in
// applicationWillFinishLaunching.
ApplicationDelegate::ApplicationDelegate(QBLApplication& application)
    : m_application(application), m_effectsDatabase(std::make_unique<EffectsDatabase>())
{
    // Each trace is added before its step, so the last one names the step under way.
    m_application.addTrace(QStringLiteral("registerDefaults"));
    ApplicationDefaults::registerDefaults();
    // The colour table may ask before loadColors has run; colorAtIndex then reads the list itself.
    ColorTable::setHook([this](qsizetype index) { return colorAtIndex(index); });
    EffectsDatabase::setShared(m_effectsDatabase.get());
    // The favourites may be written on any thread; menus are made on the main one.
    QPointer<ApplicationDelegate> self(this);
    // The callback holds a guarded pointer instead of this, and the returned number is kept so
    // that the destructor can take the observer away.
    m_favoriteObserver = UserDefaults::standard().addObserver(
        QStringLiteral("favoriteActionKeys"), [self](const QString&, const QVariant&) {
            if (isMainThread()) {
                if (self)
                    self->updateActionMenu();
                return;
            }
            // The guarded pointer is tested inside the block, on the main thread, since the
            // delegate may have gone between the write and the block's turn.
            dispatchToMainThread([self] {
                if (self)
                    self->updateActionMenu();
            });
        });
    m_application.addTrace(QStringLiteral("musicFolder"));
    ApplicationDefaults::createMusicFolder();
}

// The actions, shapes and colour callbacks hold a bare pointer to this delegate, so they are
// emptied before its members are destroyed.
ApplicationDelegate::~ApplicationDelegate()
{
    UserDefaults::standard().removeObserver(m_favoriteObserver);
    Stream::setInitializationDeferral({});
    Document::setActionsProvider({});
    Shape::setLibrary({});
    ColorTable::setHook({});
    // Only this delegate's own database is withdrawn; one that was shared since then stays.
    if (EffectsDatabase::shared() == m_effectsDatabase.get())
        EffectsDatabase::setShared(nullptr);
}

// The document factory is set before the document controller starts, so the controller has it from
// its first moment.
void ApplicationDelegate::installServices()
{
    m_application.addTrace(QStringLiteral("dataFolder"));
    QBLExtension::moveOldDataFolder();
    m_application.addTrace(QStringLiteral("scripting"));
    // Scripts and the document controller share this factory, so a document made either way is a
    // Document.
    const auto factory = [] { return std::static_pointer_cast<DocumentBase>(Document::document()); };
    ApplicationScripting::install(factory, std::make_shared<XdgEmailComposer>(),
                                  std::make_shared<MusicFolderLibrary>(ApplicationDefaults::musicFolder()));
    ApplicationScripting::shared()->setDocumentOpener(
        [this](const std::shared_ptr<DocumentBase>& document) { showDocument(document); });
    // effectsCollections starts the database if that has not happened, so an early script gets the
    // real list. The copy loop is needed because a list of derived pointers does not convert to a
    // list of base pointers.
    ApplicationScripting::shared()->setEffectsCollectionsProvider([this] {
        QList<std::shared_ptr<ScriptableObject>> collections;
        for (const auto& collection : effectsCollections())
            collections.append(collection);
        return collections;
    });
    QBLError::setAlertHook(&ShellUserInterface::alert);
    // reviewDocument puts its save question through this object; with none set, an edited document
    // would close unasked.
    DocumentBase::setUserInterface(std::make_shared<ShellUserInterface>());
    DocumentController::shared().setDocumentFactory(factory);
    m_application.addTrace(QStringLiteral("documentController"));
    DocumentController::shared().start();
}

void ApplicationDelegate::applicationWillFinishLaunching()
{
    // No crash reporter: nothing takes reports here.
    m_application.addTrace(QStringLiteral("effectsDatabase"));
    // Plug-ins are listed from the last scan; a new one never holds up the
    // window, and the database learns of its changes when it is done.
    AudioComponentRegistry::shared().setScansInBackground(true);
    // Comparing the installed plug-ins with that scan reads every bundle's
    // folder: it waits for the window, which it would take processors from.
    AudioComponentRegistry::shared().setBackgroundStart([](std::function<void()> scan) {
        // The request can come from another thread, such as the pool thread started below, so it
        // is passed to the main thread before FirstWindow is used.
        if (isMainThread())
            FirstWindow::afterShown(nullptr, std::move(scan));
        else
            dispatchToMainThread([scan = std::move(scan)]() mutable { FirstWindow::afterShown(nullptr, std::move(scan)); });
    });
    // Reading and listing the last scan costs the database's start as much
    // as the rest of it: done meanwhile, that start finds the list made.
    QThreadPool::globalInstance()->start([] { AudioComponentRegistry::shared().count(); });
    // The database (its integrity check, the scan's rows, the collections)
    // opens once the first window is shown, or before when something asks
    // for its contents (the effect library made, a script).
    // Its integrity check, the most of its start, runs meanwhile.
    m_effectsDatabase->checkAhead();
    // This only hands over the start step; ensureStarted brings it about later. A failed start
    // shows its error and the launch goes on.
    m_effectsDatabase->startLater([this] {
        QBLErrorRef error;
        alertIfFailed(hooks().startupEffectsDatabase ? hooks().startupEffectsDatabase(&error)
                                                     : startupEffectsDatabase(&error),
                      error);
    });
    FirstWindow::afterShown(this, [this] { m_effectsDatabase->ensureStarted(); });
    // A document's playback graph takes its buffers once the first window is
    // shown; a start or a scrub before then initializes it at once.
    Stream::setInitializationDeferral([](QObject* context, std::function<void()> work) {
        FirstWindow::afterShown(context, std::move(work));
    });
    m_application.addTrace(QStringLiteral("colors"));
    loadColors();
    m_application.addTrace(QStringLiteral("shapes"));
    loadShapes();
    m_application.addTrace(QStringLiteral("actions"));
    loadActions();
    // The order matters: loadActions has put the Actions menu at position 4, and the Scripts menu
    // now goes in at 5, right after it.
    m_application.addTrace(QStringLiteral("scriptsMenu"));
    insertScriptsMenu();
    m_application.addTrace(QStringLiteral("windowMenu"));
    // The Window menu is found by its localized title, so this key must give the same text that
    // the menu was titled with; without a match no windows menu is set.
    const QString windowTitle = QBLLocalizedString(QStringLiteral("Commands_windowMenu_window"));
    for (QMenu* menu : m_application.mainMenu())
        if (menu->title() == windowTitle)
            m_application.setWindowsMenu(menu);
    m_application.addTrace(QStringLiteral("outputDevice"));
    ApplicationDefaults::forgetMissingOutputDevice(UserDefaults::standard());
    m_application.addTrace(QStringLiteral("midi"));
    // MIDI starts only when the setting is on. A failure is shown and does not stop the launch.
    if (UserDefaults::standard().boolForKey(QStringLiteral("midiEnabled"))) {
        QBLErrorRef error;
        alertIfFailed(QBLMIDIController::startup(&error), error);
    }
    m_application.addTrace(QStringLiteral("dropbox"));
    // The keyring (a library loaded for it, a session bus) is no part of the
    // first window.
    if (hooks().createDropboxSession)
        FirstWindow::afterShown(this, [this] {
            // The hook is read again when the window has been shown, since it may have been
            // replaced or emptied after the test above.
            if (const auto& create = hooks().createDropboxSession)
                create(*this);
        });
}

// Documents left by the last session come back first, because the untitled document at the end is
// made only when none is open by then.
void ApplicationDelegate::applicationDidFinishLaunching()
{
    m_application.addTrace(QStringLiteral("launched"));
    qInfo("Launched");
    m_application.addTrace(QStringLiteral("openDocuments"));
    const QList<QUrl> left = DocumentController::shared().autosavedUntitledDocuments();
    // One that cannot be reopened is logged and the others still get their turn.
    for (const QUrl& url : left) {
        PlatformError error;
        if (const auto document = DocumentController::shared().reopenAutosavedDocument(url, &error))
            showDocument(document);
        else
            qWarning() << "cannot reopen" << url.toLocalFile() << error.localizedDescription();
    }
    // What the last session's end could not keep, told once.
    if (const QVariantList unkept = KeptChanges::takeUnkept(); !unkept.isEmpty()) {
        QStringList lines;
        for (const QVariant& entry : unkept) {
            // Each entry is a map; its name and reason fill the two places of the localized line
            // in that order, one line per document.
            const QVariantMap document = entry.toMap();
            lines.append(cocoaFormat(QBLLocalizedString(QStringLiteral("ApplicationDelegate_unkept_document")),
                                     document.value(QStringLiteral("name")).toString(),
                                     document.value(QStringLiteral("reason")).toString()));
        }
        ShellUserInterface::showAlert(QBLLocalizedString(QStringLiteral("ApplicationDelegate_unkept_message")),
                                      lines.join(u'\n'));
    }
    // Files given at start open in place of the untitled document (imports
    // make their own when none is open).
    if (DocumentController::shared().orderedDocuments().isEmpty() && !m_opensFilesAtLaunch)
        openUntitledDocument();
}

void ApplicationDelegate::applicationDidBecomeActive()
{
    rebuildScriptsMenu();
}

void ApplicationDelegate::applicationWillTerminate()
{
    // Pages moved now would only be copied to be freed.
    stopGatheringHeap();
    // Script threads first, so none waits on what the next steps end.
    m_application.addTrace(QStringLiteral("cancelScripts"));
    Script::cancelAllWaits();
    m_application.addTrace(QStringLiteral("midiShutdown"));
    QBLMIDIController::shutdown();
    m_application.addTrace(QStringLiteral("databaseShutdown"));
    if (hooks().shutdownEffectsDatabase)
        hooks().shutdownEffectsDatabase();
    else
        shutdownEffectsDatabase();
}

// Gives null when the controller makes no document; nothing is shown then, and callers test the
// result.
std::shared_ptr<DocumentBase> ApplicationDelegate::openUntitledDocument()
{
    auto document = DocumentController::shared().openUntitledDocument();
    if (document)
        showDocument(document);
    return document;
}

// A failure is shown to the user here, so callers such as openFiles need only look at whether a
// document came back.
std::shared_ptr<DocumentBase> ApplicationDelegate::openDocument(const QUrl& url)
{
    PlatformError error;
    auto document = DocumentController::shared().openDocument(url, &error);
    if (!document) {
        ShellUserInterface::showError(documentFailureError(error, DocumentFailure::Opening, url));
        return nullptr;
    }
    showDocument(document);
    return document;
}

// Works for new and for already open documents: windows are made only when there are none, and
// otherwise the existing ones come to the front.
void ApplicationDelegate::showDocument(const std::shared_ptr<DocumentBase>& document)
{
    DocumentController::shared().addDocument(document);
    if (document->windowControllers().isEmpty())
        if (auto window = windowFactory()(document)) {
            // The document window is added ahead of the preview, as the first controller is the
            // one handed to UnavailableEffects below.
            document->addWindowController(window);
            // A package holding a movie gets its preview as the second window.
            if (VideoPreviewController::packageHoldsVideo(document->fileURL()))
                if (const auto preview = ClassRegistry::shared().create<VideoPreviewController>(
                        VideoPreviewController::staticClassName()))
                    document->addWindowController(preview);
        }
    // Controllers that are not widgets give null in the cast and are passed over.
    for (const auto& controller : document->windowControllers())
        if (auto* widget = dynamic_cast<QWidget*>(controller.get())) {
            // A first window larger than a small or scaled screen would put
            // its lower bars and right column out of reach.
            if (!widget->isVisible()) {
                // Each side is limited by itself: on a free area of 1366 by 728, a window of 1600
                // by 1000 becomes 1366 by 728, and one of 1200 by 900 becomes 1200 by 728. Visible
                // windows are left out, so the user's own size is kept.
                if (const QScreen* screen = widget->screen())
                    widget->resize(widget->size().boundedTo(screen->availableGeometry().size()));
                // This follows the resize, because whether the frame fits depends on the final
                // size.
                SavedFrame::keepOnScreen(*widget);
            }
            // Showing an already visible window changes nothing, so raise and activateWindow are
            // what bring it to the front.
            widget->show();
            widget->raise();
            widget->activateWindow();
        }
    // Effects it names that cannot be had, told once.
    if (const auto model = std::dynamic_pointer_cast<Document>(document)) {
        // The list may be empty when the factory made no window; the message then gets a null
        // parent.
        const auto windows = document->windowControllers();
        UnavailableEffects::tellOnce(model, windows.isEmpty() ? nullptr : dynamic_cast<QWidget*>(windows.first().get()));
    }
    // What the document brought in stays resident while it is open.
    gatherHeapIntoLargePagesSoon([] {
        // Answers true when no audio device is running, which includes the case of no devices at
        // all.
        std::vector<AudioObjectID> devices;
        AudioHardware::devices(devices);
        return std::none_of(devices.begin(), devices.end(), [](AudioObjectID device) { return AudioHardware::isRunning(device); });
    });
}

// Saving passes the callback on to DocumentCommands::save; on the other paths it is called before
// this returns.
void ApplicationDelegate::reviewDocument(const std::shared_ptr<DocumentBase>& document, std::function<void(bool)> done)
{
    // This comes before the save question, so a document that cannot close now is not asked about.
    // One that is not a Document skips the test.
    if (auto* model = dynamic_cast<Document*>(document.get()); model && !model->canClose()) {
        done(false);
        return;
    }
    DocumentUserInterface* ui = DocumentBase::userInterface();
    // With no edits there is nothing to ask, and with no user interface there is nobody to ask;
    // both let the document close.
    if (!document->isDocumentEdited() || !ui) {
        done(true);
        return;
    }
    const QString name = DocumentCommands::displayName(*document);
    const int answer = ui->runModalAlert(
        QBLLocalizedString(QStringLiteral("Document_saveChanges_message")).replace(QLatin1String("%@"), name),
        QBLLocalizedString(QStringLiteral("Document_saveChanges_informative")),
        {QBLLocalizedString(QStringLiteral("Document_saveChanges_save")),
         QBLLocalizedString(QStringLiteral("Document_saveChanges_cancel")),
         QBLLocalizedString(QStringLiteral("Document_saveChanges_dontSave"))});
    // The answer is the button's place in the list above: 0 saves first, 1 cancels and reports
    // false, 2 drops the changes and reports true. The buttons cannot be reordered without
    // changing these numbers.
    if (answer == 0)
        DocumentCommands::save(document, nullptr, std::move(done));
    else
        done(answer == 2);
}

void ApplicationDelegate::closeDocument(const std::shared_ptr<DocumentBase>& document)
{
    // The callback holds its own reference, so the document lives until the question, and a save
    // if one was chosen, is finished.
    reviewDocument(document, [document](bool close) {
        if (close)
            document->close();
    });
}

QString ApplicationDelegate::feedURLString() const
{
    return ApplicationDefaults::feedURLString(UserDefaults::standard());
}

// Nothing is fetched or compared here: the address is handed to the desktop to open.
void ApplicationDelegate::checkForUpdates()
{
    const QString feed = feedURLString();
    if (feed.isEmpty()) {
        qWarning("no update feed: the setting \"updateFeedHost\" is empty");
        return;
    }
    QDesktopServices::openUrl(QUrl(feed));
}

// The count is asked for its side effect, the one reading of the colour list.
void ApplicationDelegate::loadColors()
{
    numberOfColors();
}

// Reads the list on the first call, which is why the members are mutable. The flag is set before
// reading, so a list that could not be read is not tried again and the count stays 0.
qsizetype ApplicationDelegate::numberOfColors() const
{
    if (!m_colorsLoaded) {
        m_colorsLoaded = true;
        QFile file(QStringLiteral(":/resources/colors.plist"));
        PlatformError error;
        const QVariant list = file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll(), &error) : QVariant();
        for (const QVariant& entry : list.toList()) {
            const QVariantMap rgb = entry.toMap();
            // The file holds components from 0 to 255 while QColor wants 0 to 1: 51 becomes 0.2
            // and 255 becomes 1. A missing component counts as 0.
            m_colors.append(QColor::fromRgbF(float(rgb.value(QStringLiteral("red")).toDouble() / 255),
                                             float(rgb.value(QStringLiteral("green")).toDouble() / 255),
                                             float(rgb.value(QStringLiteral("blue")).toDouble() / 255)));
        }
    }
    return m_colors.size();
}

// The call of numberOfColors also loads the list, so it has to come before the element is taken. A
// negative index is turned down without loading.
QColor ApplicationDelegate::colorAtIndex(qsizetype index) const
{
    return index >= 0 && index < numberOfColors() ? m_colors.at(index) : QColor();
}

// Without a hook the result is null and the next call tries again. The delegate keeps ownership of
// what it returns.
PreferencesWindowControlling* ApplicationDelegate::preferencesWindowController()
{
    if (!m_preferencesWindowController && hooks().makePreferencesWindowController)
        m_preferencesWindowController = hooks().makePreferencesWindowController();
    return m_preferencesWindowController.get();
}

void ApplicationDelegate::openPreferences()
{
    if (PreferencesWindowControlling* controller = preferencesWindowController())
        controller->showWindow();
}

namespace {

// Help menu actions and the strings-table keys of their addresses.
constexpr std::pair<const char*, const char*> kHelpLinks[] = {
    {"openWhatsNew:", "ApplicationDelegate_whatsNewURL"},
    {"openSupport:", "ApplicationDelegate_supportURL"},
    {"openUserGuideAsiBooks:", "ApplicationDelegate_userGuideiBooksURL"},
    {"openUserGuideAsPDF:", "ApplicationDelegate_userGuidePDFURL"},
};

// Null means the action is no help link, so respondsToAction can use the result as a plain test.
const char* helpLinkKey(const QString& action)
{
    for (const auto& [name, key] : kHelpLinks)
        if (action == QLatin1String(name))
            return key;
    return nullptr;
}

}  // namespace

// These names and the branches of performAction must stay in step: a name listed only here would
// be accepted and then do nothing.
bool ApplicationDelegate::respondsToAction(const QString& action) const
{
    return action == QLatin1String("newDocument:") || action == QLatin1String("openDocument:")
        || action == QLatin1String("checkForUpdates:") || action == QLatin1String("openPreferences:")
        || action == QLatin1String("openScriptsDirectory:") || action == QLatin1String("importFCPXML:")
        || action == QLatin1String("executeUserApplescript:") || helpLinkKey(action);
}

ActionValidation ApplicationDelegate::validateAction(const QString& action, const ActionSender&)
{
    // Without an update address the item could only do nothing.
    if (action == QLatin1String("checkForUpdates:"))
        return {.enabled = !feedURLString().isEmpty()};
    return {};
}

// A name that matches no branch falls through without effect.
void ApplicationDelegate::performAction(const QString& action, const ActionSender& sender)
{
    if (const char* key = helpLinkKey(action)) {
        openHelpLink(QString::fromLatin1(key));
    } else if (action == QLatin1String("openScriptsDirectory:")) {
        // scriptsFolder creates the folder when it is absent, so the file manager has something to
        // open.
        QDesktopServices::openUrl(QUrl::fromLocalFile(scriptsFolder()));
    } else if (action == QLatin1String("executeUserApplescript:")) {
        // The menu item or command that sends this carries the script's file address as its
        // represented object.
        executeUserApplescript(sender.representedObject.toUrl());
    } else if (action == QLatin1String("importFCPXML:")) {
        importFCPXML();
    } else if (action == QLatin1String("newDocument:")) {
        openUntitledDocument();
    } else if (action == QLatin1String("checkForUpdates:")) {
        checkForUpdates();
    } else if (action == QLatin1String("openPreferences:")) {
        openPreferences();
    } else if (action == QLatin1String("openDocument:")) {
        FilePanelRequest request;
        request.mode = FilePanelRequest::Mode::OpenPackages;
        request.allowedFileTypes = {QString::fromLatin1(DocumentPackage::extension)};
        request.allowsMultipleSelection = true;
        request.directory = QDir::homePath();
        FilePanel::shared().run(request, nullptr, [this](int response, const QList<QUrl>& urls) {
            if (response != NSModalResponseOK)
                return;
            // Each chosen package opens by itself; one that fails shows its error and the rest
            // still open.
            for (const QUrl& url : urls)
                openDocument(url);
        });
    }
}
