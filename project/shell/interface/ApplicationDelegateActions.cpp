// The delegate's shapes, actions, Actions and Scripts menus, URLs and the
// files other programs hand to it.
#include "project/shell/interface/ApplicationDelegate.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Shape.h"
#include "project/shell/QBLCommand.h"
#include "project/shell/interface/ActionFiles.h"
#include "project/shell/interface/ActionViewController.h"
#include "project/shell/interface/PercentDecoding.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/interface/ShellUserInterface.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QStringConverter>
#include <QUuid>

#include <algorithm>

namespace {

// 43200 / 3600 is 12 hours; openFiles gives it to the import script as its default timeout.
constexpr double kImportTimeout = 43200;  // seconds: imports of long files take long

// Serves both as the file name of a custom action and as the key of an action that brings none.
QString newUUIDString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString localized(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// A name from outside as an alert shows it: a long one is cut in the middle.
QString shortName(const QString& name)
{
    // Up to 80 characters stay as they are. A name of 100 keeps its first 39 and last 40 around
    // the ellipsis, so 21 are lost and the result is 80 long.
    return name.size() > 80 ? name.left(39) + u'…' + name.right(40) : name;
}

// The message of an action that was not added.
QString refusedActionMessage(const QString& name)
{
    return localized("ActionFiles_refused").replace(QLatin1String("%@"), shortName(name));
}

// A key names the action's command, whose shortcut is stored by it: one
// another command or action has would take its place.
bool isKeyTaken(const QBLCommandHierarchy& commands, const QList<ActionPtr>& actions, const QString& key)
{
    // Both lists are searched, the command tree and the actions themselves. The comparison is
    // exact, so keys differing only in case count as different.
    const auto all = commands.commands();
    return std::any_of(all.cbegin(), all.cend(), [&key](const QBLCommandPtr& c) { return c->identifier() == key; })
        || std::any_of(actions.cbegin(), actions.cend(), [&key](const ActionPtr& a) { return a->key() == key; });
}

// For messages with nothing to decide: the answer is ignored.
void presentAlert(const QString& message, const QString& informative)
{
    Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    AlertPresenter::shared().present(alert, nullptr, [](int) {});
}

// The file name without its last extension; a leading dot is no extension.
QString nameWithoutExtension(const QString& fileName)
{
    // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".profile", with its dot at
    // position 0, stays whole.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

}  // namespace

// ---- shapes

void ApplicationDelegate::loadShapes()
{
    // On a second load the old group leaves the command tree first, or its shapes would be listed
    // twice.
    if (m_shapesGroup)
        m_application.commandHierarchy().removeCommandGroup(m_shapesGroup.get());
    m_shapesGroup = QBLCommandGroup::group();
    m_shapesGroup->setTitle(localized("Commands_shapes"));
    m_shapes = Shape::shapesFromResource();
    for (const auto& shape : std::as_const(m_shapes)) {
        auto command = QBLCommand::command();
        command->setIdentifier(shape->commandIdentifier());
        command->setTitle(shape->commandTitle());
        command->setAction(QStringLiteral("addShape:"));
        // The command gets a bare pointer and m_shapes owns the shape, so the list and the group
        // have to be replaced together, as happens here.
        command->setRepresentedObject(QVariant::fromValue(static_cast<QObject*>(shape.get())));
        m_shapesGroup->addItem(command);
    }
    m_application.commandHierarchy().addCommandGroup(m_shapesGroup);
    // The library reads m_shapes at each call, so it follows a later reload. It holds this
    // delegate, and the destructor empties it.
    Shape::setLibrary([this] { return m_shapes; });
}

// Compares addresses, not contents, and gives -1 for a shape that is not from this list.
qsizetype ApplicationDelegate::indexOfObjectInShapes(const Shape* shape) const
{
    for (qsizetype i = 0; i < m_shapes.size(); ++i)
        if (m_shapes.at(i).get() == shape)
            return i;
    return -1;
}

// ---- actions

QString ApplicationDelegate::customActionsFolder() const
{
    // The folder may not exist yet; addCustomActions creates it before the first file is written.
    return m_application.supportFolder() + QStringLiteral("/Actions");
}

// Ties an action to a new command that has the action's key as its identifier. It must run before
// insertActions, because observeAction connects to the command's shortcut signals only if the
// action already has one.
void ApplicationDelegate::appendCommand(const ActionPtr& action)
{
    auto command = QBLCommand::command();
    command->setIdentifier(action->key());
    command->setTitle(action->name());
    command->setAction(QStringLiteral("runActionForCommand:"));
    m_actionsGroup->addItem(command);
    action->setCommand(command);
}

// Can run again: the former group and actions are taken out first, with their connections, and
// then both folders are read. All actions are collected before they are inserted together.
void ApplicationDelegate::loadActions(const QString& factoryFolder)
{
    if (m_actionsGroup) {
        m_application.commandHierarchy().removeCommandGroup(m_actionsGroup.get());
        // The range is a start and a length, so this covers every action. Listeners of
        // actionsChanged see the removal before the new insertion.
        removeActionsAtIndexes(IndexSet(IndexSet::Range{0, m_actions.size()}));
    }
    m_actionsGroup = QBLCommandGroup::group();
    m_actionsGroup->setTitle(localized("Commands_actions"));
    m_actionsGroup->setIsMenu(true);
    // The group joins the command tree while still empty; appendCommand fills it as the files are
    // read.
    m_application.commandHierarchy().addCommandGroup(m_actionsGroup);

    QList<ActionPtr> collected;
    const QDir factory(factoryFolder);
    for (const QString& name : factory.entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Unsorted)) {
        auto action = Action::action();
        action->setProperties(PropertyList::readFile(factory.filePath(name)).toMap());
        if (action->key().isEmpty())
            qWarning("what?");
        collected.append(action);
        appendCommand(action);
    }
    const QDir custom(customActionsFolder());
    for (const QString& name : custom.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        // Names with a leading dot, such as ".directory", are skipped without a warning, as they
        // are not meant as actions.
        if (name.startsWith(u'.'))
            continue;
        QString reason;
        // A file that cannot be used is logged with its reason, and the remaining ones are still
        // read.
        const ActionPtr action = ActionFiles::readCustomAction(custom.filePath(name), &reason);
        if (!action) {
            qWarning().noquote() << "custom action" << custom.filePath(name) << "passed over:" << reason;
            continue;
        }
        collected.append(action);
        appendCommand(action);
    }
    m_actions.clear();
    // A single insertion for everything read: the menu is rebuilt once, and listeners get one
    // change instead of one per action.
    insertActions(collected, IndexSet(IndexSet::Range{0, collected.size()}));
    // The provider makes its list afresh at each call, so documents see actions added or removed
    // later.
    Document::setActionsProvider([this] {
        QList<DocumentActionPtr> actions;
        for (const auto& action : std::as_const(m_actions))
            actions.append(action);
        return actions;
    });
}

// A new name or shortcut changes what the Actions menu shows, so each of these signals rebuilds
// it. removeActionsAtIndexes undoes these connections.
void ApplicationDelegate::observeAction(const ActionPtr& action)
{
    connect(action.get(), &Action::nameChanged, this, &ApplicationDelegate::updateActionMenu);
    if (const auto command = action->actionCommand()) {
        connect(command.get(), &QBLCommand::keyEquivalentCodeChanged, this, &ApplicationDelegate::updateActionMenu);
        connect(command.get(), &QBLCommand::keyEquivalentModifiersChanged, this, &ApplicationDelegate::updateActionMenu);
    }
}

// The first action goes to the first index and so on upwards, so the indexes are positions in the
// finished list: X and Y put at 0 and 2 of A, B give X, A, Y, B.
void ApplicationDelegate::insertActions(const QList<ActionPtr>& actions, const IndexSet& indexes)
{
    qsizetype i = 0;
    for (const auto index : indexes) {
        // Indexes beyond the number of actions are ignored.
        if (i >= actions.size())
            break;
        const ActionPtr& action = actions.at(i++);
        observeAction(action);
        // An index past the end is brought back to the end, so the action is appended.
        m_actions.insert(std::clamp<qsizetype>(qsizetype(index), 0, m_actions.size()), action);
    }
    // The menu is rebuilt before the signal, so listeners already find it up to date.
    updateActionMenu();
    if (i > 0)
        emit actionsChanged({ToManyChange::Kind::Insertion, indexes});
}

// Takes the actions out from the highest index down, so that no removal shifts one still to come:
// 1 and 3 of A, B, C, D take D, then B, and leave A, C.
void ApplicationDelegate::removeActionsAtIndexes(const IndexSet& indexes)
{
    QList<qsizetype> ordered;
    for (const auto index : indexes)
        if (qsizetype(index) < m_actions.size())
            ordered.prepend(qsizetype(index));
    for (const qsizetype index : std::as_const(ordered)) {
        const ActionPtr action = m_actions.takeAt(index);
        // An action can live on elsewhere after its removal; without this, renaming it would still
        // rebuild the menu.
        disconnect(action.get(), nullptr, this, nullptr);
        if (const auto command = action->actionCommand())
            disconnect(command.get(), nullptr, this, nullptr);
    }
    updateActionMenu();
    if (!ordered.isEmpty()) {
        // The signal names only what was really removed, in positions from before the removal;
        // indexes out of range are left out.
        IndexSet removed;
        for (const qsizetype index : std::as_const(ordered))
            removed.addIndex(IndexSet::Index(index));
        emit actionsChanged({ToManyChange::Kind::Removal, removed});
    }
}

// Each action is written to its file first, and only those that were written get a command and
// join the list, in one insertion at the end.
void ApplicationDelegate::addCustomActions(const QList<ActionPtr>& actions)
{
    if (actions.isEmpty())
        return;
    const QString folder = customActionsFolder();
    QDir().mkpath(folder);
    QList<ActionPtr> saved;
    for (const auto& action : actions) {
        // The file name is made up afresh and owes nothing to the action's name, so equal names or
        // names with a slash cause no clash.
        action->setURL(QUrl::fromLocalFile(folder + u'/' + newUUIDString()));
        // This replaces any group the action came with, for example one given in an "addAction"
        // address.
        action->setGroup(QStringLiteral("custom"));
        // One that is not written would be gone at the next start.
        if (!action->save()) {
            // The address is cleared so that the refused action does not point to a file that was
            // not written.
            action->setURL({});
            ShellUserInterface::showAlert(refusedActionMessage(action->name()), localized("ActionFiles_notSaved"));
            continue;
        }
        appendCommand(action);
        saved.append(action);
    }
    // New actions go after the present ones: with 12 in the list and 2 saved, they take indexes 12
    // and 13.
    if (!saved.isEmpty())
        insertActions(saved, IndexSet(IndexSet::Range{IndexSet::Index(m_actions.size()), saved.size()}));
}

// Removes the file, then the command, then the list entries. The entries go last and together, so
// the menu is rebuilt once, after the commands are gone.
void ApplicationDelegate::removeCustomActions(const QList<ActionPtr>& actions)
{
    for (const auto& action : actions) {
        if (action->URL().isLocalFile())
            QFile::remove(action->URL().toLocalFile());
        const auto& items = m_actionsGroup->items();
        // The search runs from the end, where appendCommand puts new commands. Items that are not
        // commands give null in the cast, and the loop stops after one removal, so the shifted
        // indexes are not used again.
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            const auto* command = qobject_cast<const QBLCommand*>(items.at(i).get());
            if (command && command->identifier() == action->key()) {
                m_actionsGroup->removeObjectFromItemsAtIndex(i);
                break;
            }
        }
    }
    // Entries are matched by object, not by key, so the caller has to pass the same actions the
    // list holds.
    IndexSet indexes;
    for (qsizetype i = 0; i < m_actions.size(); ++i)
        if (actions.contains(m_actions.at(i)))
            indexes.addIndex(i);
    removeActionsAtIndexes(indexes);
}

// The menu is looked up by title at every call and not stored, so no stale pointer is left when
// the main menu is made again. Null means it is not there at present.
QMenu* ApplicationDelegate::actionsMenu() const
{
    const QString title = localized("Commands_actionsMenu_action");
    for (QMenu* menu : m_application.mainMenu())
        if (menu->title() == title)
            return menu;
    return nullptr;
}

// Builds the whole menu again from m_actions and the favourites setting, whatever the change was.
// It creates the menu if the main menu has none, so it also serves to restore a lost one.
void ApplicationDelegate::updateActionMenu()
{
    QMenu* menu = actionsMenu();
    if (!menu) {
        menu = new QMenu(localized("Commands_actionsMenu_action"));
        // The check is made when the menu opens, because the front document can change without any
        // rebuild. The connection belongs to the menu, so the captured pointer cannot outlive it.
        connect(menu, &QMenu::aboutToShow, this, [menu] {
            // Runnable only with a document in front.
            const bool enabled = QBLApplication::instance()->targetForAction(QStringLiteral("runActionForMenuItem:"));
            for (QMenu* sub : menu->findChildren<QMenu*>())
                for (QAction* item : sub->actions())
                    item->setEnabled(enabled);
            // Entries that open a sub-menu are left alone, so the groups can be browsed even when
            // nothing can run.
            for (QAction* item : menu->actions())
                if (!item->menu() && !item->isSeparator())
                    item->setEnabled(enabled);
        });
        m_application.insertMainMenu(menu, 4);
    }
    menu->setToolTipsVisible(true);
    // Items are made for a parent menu; each sends runActionForMenuItem:
    // with its action.
    const auto makeItems = [](const QList<ActionPtr>& actions, QMenu* parent) {
        // The full name is kept beside each item, since sorting by the shown text would depend on
        // how it was shortened.
        QList<std::pair<QString, QAction*>> items;
        for (const auto& action : actions) {
            const auto command = action->actionCommand();
            QAction* item = command ? command->newMenuItem(parent) : new QAction(parent);
            const QString text = item->text();
            // In a menu item's text a tab parts the name from the shortcut. Only the part before
            // it is replaced: "Long name\tCtrl+K" keeps its "\tCtrl+K" after the shortened name.
            const qsizetype tab = text.indexOf(u'\t');
            const QString name = ActionFiles::menuItemText(action->name(), parent->font(), ActionFiles::menuNameWidth(parent->font()));
            item->setText(tab < 0 ? name : name + text.mid(tab));
            if (name != action->name())
                item->setToolTip(action->name());
            // The item holds the action weakly, so an old item waiting for deletion neither keeps
            // a removed action alive nor runs one that is gone.
            std::weak_ptr<Action> weak = action;
            QObject::connect(item, &QAction::triggered, item, [weak, item] {
                const auto action = weak.lock();
                if (!action)
                    return;
                const ActionSender sender{action->actionCommand().get(), item, 0,
                                          QVariant::fromValue<DocumentActionPtr>(action)};
                QBLApplication::instance()->sendAction(QStringLiteral("runActionForMenuItem:"), sender);
            });
            items.append({action->name(), item});
        }
        // The order goes by character code, so "Zoom" comes before "apple". Being stable, the sort
        // keeps actions of equal name in the order they were given.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return items;
    };

    // The old items and sub-menus go later: a rebuild may come from inside
    // one of their signals.
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    // The loop runs over a copy of the list, so items can be removed on the way. Only items the
    // menu owns are deleted here; those of the sub-menus go with their sub-menus.
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        if (item->parent() == menu)
            item->deleteLater();
    }

    QMap<QString, QList<ActionPtr>> groups;
    for (const auto& action : std::as_const(m_actions))
        groups[action->group()].append(action);
    QList<QMenu*> groupMenus;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        auto* sub = new QMenu(menu);
        // The group's name is part of the strings key: "custom" is looked up as
        // "Action_group_custom".
        sub->setTitle(ActionFiles::menuItemText(QBLLocalizedString(QStringLiteral("Action_group_") + it.key()), sub->font(),
                                                ActionFiles::menuNameWidth(sub->font())));
        sub->setToolTipsVisible(true);
        for (const auto& [title, item] : makeItems(it.value(), sub))
            sub->addAction(item);
        groupMenus.append(sub);
    }
    // The map went by group key, which the user does not see; this puts the sub-menus in the order
    // of their shown titles.
    std::stable_sort(groupMenus.begin(), groupMenus.end(),
                     [](const QMenu* a, const QMenu* b) { return a->title() < b->title(); });

    QList<ActionPtr> favorites;
    const QStringList keys = UserDefaults::standard().value(QStringLiteral("favoriteActionKeys")).toStringList();
    // A stored key whose action no longer exists adds nothing. The stored order does not show in
    // the menu, as makeItems sorts by name.
    for (const QString& key : keys)
        for (const auto& action : std::as_const(m_actions))
            if (action->key() == key)
                favorites.append(action);
    // A favourite gets a second item of its own here and also stays in its group's sub-menu.
    const auto favoriteItems = makeItems(favorites, menu);
    for (const auto& [title, item] : favoriteItems)
        menu->addAction(item);
    if (!favoriteItems.isEmpty())
        menu->addSeparator();
    for (QMenu* sub : std::as_const(groupMenus))
        menu->addMenu(sub);
}

// ---- Scripts menu

QString ApplicationDelegate::scriptsFolder() const
{
    // The folder is created at every call, so callers can open, list or watch it even after the
    // user has deleted it.
    const QString folder = m_application.supportFolder() + QStringLiteral("/Scripts");
    QDir().mkpath(folder);
    return folder;
}

// Null before the menu was inserted and also after the main menu destroyed it, since the guarded
// pointer clears itself.
QMenu* ApplicationDelegate::scriptsMenu() const
{
    return qobject_cast<QMenu*>(m_scriptsMenu.data());
}

void ApplicationDelegate::insertScriptsMenu()
{
    if (!m_scriptsMenu) {
        auto* menu = new QMenu(localized("Commands_scriptMenu_scripts"));
        menu->setToolTipsVisible(true);
        m_scriptsMenu = menu;
        // The flag stays set when the menu is destroyed; with it mainMenuRebuilt can tell a lost
        // menu from one that was not inserted yet.
        m_scriptsMenuInserted = true;
        m_application.insertMainMenu(menu, 5);
    }
    rebuildScriptsMenu();
}

void ApplicationDelegate::mainMenuRebuilt()
{
    // The tree's order would put the Actions menu after the menus added since
    // launching: it goes back where launching put it, the Scripts menu after it.
    if (m_actionsGroup) {
        // The update comes first because it creates the menu if it is missing, so there is one to
        // move.
        updateActionMenu();
        m_application.moveMainMenu(actionsMenu(), 4);
    }
    if (m_scriptsMenuInserted && !m_scriptsMenu)
        insertScriptsMenu();
}

// Empties the menu and lists the folder again. Activation, the folder watcher and
// insertScriptsMenu all lead here, and without a menu there is nothing to do.
void ApplicationDelegate::rebuildScriptsMenu()
{
    QMenu* menu = scriptsMenu();
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        if (item->parent() == menu)
            item->deleteLater();
    }
    QAction* open = menu->addAction(localized("Commands_scriptMenu_openDirectory"));
    // Goes through performAction, so this item does the same as the action sent from elsewhere.
    connect(open, &QAction::triggered, this, [this] { performAction(QStringLiteral("openScriptsDirectory:"), {}); });
    const QString folder = scriptsFolder();
    if (!m_scriptsWatcher) {
        m_scriptsWatcher = new QFileSystemWatcher(this);
        connect(m_scriptsWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { rebuildScriptsMenu(); });
    }
    // The watcher drops a folder that was deleted. The lists then differ, and the folder, which
    // scriptsFolder has just made again, is watched anew; otherwise the watch is left as it is.
    if (m_scriptsWatcher->directories() != QStringList{folder}) {
        if (!m_scriptsWatcher->directories().isEmpty())
            m_scriptsWatcher->removePaths(m_scriptsWatcher->directories());
        m_scriptsWatcher->addPath(folder);
    }
    // Folders and hidden entries are listed too; whether an entry can run is decided only when it
    // is chosen.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.isEmpty())
        return;
    menu->addSeparator();
    for (const QFileInfo& entry : entries) {
        // A file "Tidy up.scpt" is shown as "Tidy up". The tool tip has this name in full, as the
        // item's text may be shortened.
        const QString name = nameWithoutExtension(entry.fileName());
        QAction* item = menu->addAction(ActionFiles::menuItemText(name, menu->font(), ActionFiles::menuNameWidth(menu->font())));
        item->setToolTip(name);
        const QUrl url = QUrl::fromLocalFile(entry.filePath());
        item->setData(url);
        connect(item, &QAction::triggered, this, [this, url] { executeUserApplescript(url); });
    }
}

// The suffix decides first: script text runs inside the program, an executable file starts as a
// process of its own, and the rest gets a message. The comparison is exact, so a suffix "SCPT" is
// not taken for a script.
void ApplicationDelegate::executeUserApplescript(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    if (suffix == QLatin1String("applescript") || suffix == QLatin1String("scpt")) {
        QString reason;
        const auto text = ActionFiles::scriptFileText(path, &reason);
        if (!text) {
            presentAlert(localized("ApplicationDelegate_scriptFailed").replace(QLatin1String("%@"), info.fileName()), reason);
            return;
        }
        Script::Options options;
        options.environment = Action::scriptingEnvironment();
        const auto script = Script::scriptWithSource(*text, options);
        if (!script)
            return;
        // The callback keeps only the name, so it needs neither this delegate nor the file when
        // the script ends.
        const QString fileName = info.fileName();
        script->executeAsynchronously([fileName](const ScriptValue&, const ScriptError& error) {
            if (error.isNull())
                return;
            const QString message = error.message;
            // The script can end on another thread, while alerts belong to the main one, so the
            // message is queued there with copies of both texts.
            QMetaObject::invokeMethod(qApp, [fileName, message] {
                presentAlert(localized("ApplicationDelegate_scriptFailed").replace(QLatin1String("%@"), fileName), message);
            }, Qt::QueuedConnection);
        });
        return;
    }
    // The isFile test is needed because folders usually have the execute permission as well.
    if (info.isFile() && info.isExecutable()) {
        // No shell and no arguments: the file runs as it is.
        if (!QProcess::startDetached(path, {}))
            presentAlert(localized("ApplicationDelegate_scriptFailed").replace(QLatin1String("%@"), info.fileName()),
                         QStringLiteral("The program could not be started."));
        return;
    }
    presentAlert(localized("ApplicationDelegate_scriptCannotRun").replace(QLatin1String("%@"), info.fileName()),
                 localized("ApplicationDelegate_scriptCannotRun_informative"));
}

// ---- menu actions

void ApplicationDelegate::openHelpLink(const QString& key)
{
    // The address itself comes from the strings table, so it can differ by language.
    QDesktopServices::openUrl(QUrl(QBLLocalizedString(key)));
}

void ApplicationDelegate::importFCPXML()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    request.title = localized("Controller_importFCPXML_title");
    request.allowedFileTypes = {QStringLiteral("fcpxml")};
    FilePanel::shared().run(request, nullptr, [this](int response, const QList<QUrl>& urls) {
        if (response != NSModalResponseOK || urls.isEmpty())
            return;
        // The import goes into a new document even when others are open. It is made only after a
        // file was chosen, so cancelling leaves no empty document behind.
        const auto document = std::dynamic_pointer_cast<Document>(openUntitledDocument());
        if (document)
            document->importFromFCPXML(urls.first());
    });
}

// ---- URLs

void ApplicationDelegate::handleURL(const QUrl& url)
{
    // The query stays encoded here, because addActionFromQuery has to split it before it decodes
    // the values.
    handleURL(url, url.query(QUrl::FullyEncoded).toUtf8());
}

void ApplicationDelegate::handleURL(const QUrl& url, const QByteArray& encodedQuery)
{
    // QUrl turns host names into lower case, so an exact comparison with "addAction" would fail.
    if (url.host().compare(QLatin1String("addAction"), Qt::CaseInsensitive) == 0) {
        addActionFromQuery(encodedQuery);
        return;
    }
    // The first in order is the front document. With none open the value is null and the address
    // is dropped.
    const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    if (document)
        document->handleURL(url);
}

// Gathers the fields of the query in a new action, refuses a key in use, and adds the action only
// after the user agrees. The action starts with a fresh key, which stays when the query asks for
// none.
void ApplicationDelegate::addActionFromQuery(const QByteArray& query)
{
    auto action = Action::action();
    action->setKey(newUUIDString());
    QString requestedKey;
    // Splitting comes before decoding, so a "%26" inside a script becomes "&" in its value and
    // does not cut it in two. If a key comes twice, the later value wins.
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty())
            continue;
        // The first "=" divides the part, so "script=a=b" gives the key "script" and the value
        // "a=b".
        const qsizetype equals = part.indexOf('=');
        if (equals < 0) {
            qWarning().noquote() << "addAction: a part without \"=\" is dropped:" << QString::fromUtf8(part);
            continue;
        }
        const QString key = QString::fromUtf8(part.left(equals));
        // A value with a bad escape is left out as a whole, and the action goes on without that
        // field.
        const auto value = strictPercentDecoded(QByteArrayView(part).sliced(equals + 1));
        if (!value) {
            qWarning().noquote() << "addAction: the value of" << key << "does not decode and is dropped";
            continue;
        }
        // The requested key is held back and set only once it is known to be free.
        if (key == QLatin1String("key")) {
            requestedKey = *value;
        } else if (key == QLatin1String("name")) {
            action->setName(*value);
        } else if (key == QLatin1String("description")) {
            action->setActionDescription(*value);
        } else if (key == QLatin1String("script")) {
            action->setScript(*value);
        } else if (key == QLatin1String("group")) {
            action->setGroup(*value);
        } else if (key == QLatin1String("viewControllerClassName")) {
            // A class name that does not fit leaves the action without a sheet; the action itself
            // is not refused.
            if (ClassRegistry::shared().isSubclass(*value, ActionViewController::staticClassName()))
                action->setViewControllerClassName(*value);
            else
                qWarning().noquote() << "addAction: no action sheet is named" << *value;
        } else {
            qWarning().noquote() << "addAction: the key" << key << "is dropped";
        }
    }
    // Used twice, before the question and after the answer. It tells the user itself and returns
    // true when the action must not be added; an empty requested key cannot be taken.
    const auto refuseTakenKey = [this, action, requestedKey] {
        if (requestedKey.isEmpty() || !isKeyTaken(m_application.commandHierarchy(), m_actions, requestedKey))
            return false;
        qWarning().noquote() << "addAction: the key" << requestedKey << "is taken; the action is refused";
        ShellUserInterface::showAlert(refusedActionMessage(action->name()),
                                      localized("ActionFiles_keyTaken").replace(QLatin1String("%@"), requestedKey));
        return true;
    };
    if (refuseTakenKey())
        return;
    if (!requestedKey.isEmpty())
        action->setKey(requestedKey);
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = localized("ApplicationDelegate_addAction_message").replace(QLatin1String("%@"), shortName(action->name()));
    // The script is shown uncut, unlike the name, so the user can read what would be added.
    alert.informativeText = action->script();
    alert.buttons = {localized("ApplicationDelegate_addAction_add"), localized("ApplicationDelegate_cancel")};
    alert.defaultButton = 1;
    QPointer<ApplicationDelegate> self(this);
    // The guarded pointer is tested first because refuseTakenKey uses this delegate through a bare
    // pointer; the order of the conditions must stay.
    AlertPresenter::shared().present(alert, nullptr, [self, action, refuseTakenKey](int response) {
        // The key may have been taken while the question was open.
        if (self && response == NSAlertFirstButtonReturn && !refuseTakenKey())
            self->addCustomActions({action});
    });
}

// ---- opened files

QString ApplicationDelegate::importScriptText(const QStringList& paths, bool addNewAssetToNewLayer)
{
    // Builds the script step by step: take the front document or make one, import the files, merge
    // what came in, and add it to layers if asked.
    QString text = QStringLiteral("if number of documents = 0 then\n"
                                  "set aDocument to make new document\n"
                                  "else\n"
                                  "set aDocument to front document\n"
                                  "end if\n"
                                  "set theAssets to {}\n");
    // One line per file, in the given order. Quoting keeps a quotation mark in a path from ending
    // the script's string early.
    for (const QString& path : paths)
        text += QStringLiteral("set end of theAssets to import into aDocument file POSIX file ") + appleScriptQuoted(path)
              + u'\n';
    text += QStringLiteral("set theMergedAssets to smart merge theAssets\n");
    // Without this setting the script ends after the merge and no layers are made.
    if (addNewAssetToNewLayer)
        text += QStringLiteral("repeat with anAsset in theMergedAssets\n"
                               "set theNewLayer to add anAsset to current workspace of aDocument\n"
                               "set current layer of current workspace of aDocument to theNewLayer\n"
                               "end repeat\n");
    return text;
}

// Sorts the paths by suffix: documents and folders open at once, audio and other files go into one
// import script, and action files are added last.
bool ApplicationDelegate::openFiles(const QStringList& paths)
{
    // The call that opens a document stands before the "||", so every document is opened even when
    // an earlier one already made this true.
    bool shown = false;
    QStringList imports;
    QStringList actionFiles;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString suffix = info.suffix();
        // A folder is no audio file: it opens only as a document, and one
        // that holds none is refused by name, as the Open panel's choice is.
        if (suffix == QLatin1String("sonavelaction"))
            actionFiles.append(path);
        else if (suffix == QLatin1String("sonavel") || info.isDir())
            shown = openDocument(QUrl::fromLocalFile(info.absoluteFilePath())) || shown;
        else
            imports.append(path);
    }
    if (!imports.isEmpty()) {
        Script::Options options;
        // Set for the whole script, as one script imports all the files.
        options.defaultTimeout = kImportTimeout;
        options.environment = Action::scriptingEnvironment();
        const bool addToNewLayer = UserDefaults::standard().boolForKey(QStringLiteral("addNewAssetToNewLayer"));
        if (const auto script = Script::scriptWithSource(importScriptText(imports, addToNewLayer), options)) {
            // The script runs on its own, so the result says that an import began, not that it
            // succeeded.
            script->executeAsynchronously();
            shown = true;
        }
    }
    QList<ActionPtr> actions;
    for (const QString& path : std::as_const(actionFiles)) {
        QString reason;
        // A file that cannot be read is reported by name with the reason, and the others are still
        // added.
        const auto text = ActionFiles::actionFileText(path, &reason);
        if (!text) {
            qWarning().noquote() << QStringLiteral("failed reading sonavelaction file: %1 (%2)").arg(reason, path);
            ShellUserInterface::showAlert(refusedActionMessage(QFileInfo(path).completeBaseName()), reason);
            continue;
        }
        auto action = Action::action();
        // The key is made up afresh, so the check for taken keys that addActionFromQuery needs is
        // not needed here.
        action->setKey(newUUIDString());
        // Only the last suffix is cut: "Fade.out.sonavelaction" gives the name "Fade.out".
        action->setName(QFileInfo(path).completeBaseName());
        action->setScript(*text);
        actions.append(action);
    }
    // An empty list returns at once. Added actions do not count in the result, so opening action
    // files alone gives false.
    addCustomActions(actions);
    return shown;
}
