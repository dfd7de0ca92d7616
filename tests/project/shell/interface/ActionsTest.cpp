// Actions: their property-list form and files, how they run (with and
// without a parameter sheet), the delegate's action list with the Actions
// menu, and the Scripts menu.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestProcess.h"
#include "platform/scripting/Script.h"
#include "platform/ui/Sheets.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/document/Shape.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/interface/ActionViewController.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ActionsTestSupport.h"

namespace {

// A sheet that answers with fixed values.
class TestActionSheet : public ActionViewController {
public:
    QBL_CLASS(TestActionSheet)
    QVariantMap arguments() const override
    {
        // Both values are text, also the number. There is no "missing" and no "NAME", which the
        // placeholder test relies on.
        return {{QStringLiteral("name"), QStringLiteral("Mix")}, {QStringLiteral("n"), QStringLiteral("2")}};
    }
};
// Makes the sheet known under its class name, the text an action carries in
// viewControllerClassName.
QBL_REGISTER_CLASS(TestActionSheet, ActionViewController);

// Goes through launchOnce first, so a test that starts here does not rely on an earlier one having
// launched the program.
ApplicationDelegate& delegate()
{
    launchOnce();
    return *QBLApplication::instance()->delegate();
}

// The scripts below rename workspace 1 of document 1, so this name tells whether a script ran and
// which one.
QString workspaceName(const TestModel& model)
{
    return model.workspace(0)->get(QStringLiteral("name")).toString();
}

// The Actions menu as lines: items, "-" for a separator, "Group/" for a
// group's sub-menu followed by its items indented.
QStringList menuLines(const QMenu& menu, const QString& indent = {})
{
    // Calls itself for sub-menus with two more spaces: a group "Custom" holding "Beta" gives
    // "Custom/" and then "  Beta".
    QStringList lines;
    for (QAction* item : menu.actions()) {
        if (item->isSeparator())
            lines << indent + QStringLiteral("-");
        else if (item->menu())
            lines << indent + item->text() + u'/' << menuLines(*item->menu(), indent + QStringLiteral("  "));
        else
            lines << indent + item->text();
    }
    return lines;
}

// The delegate's actions put back as they were after each test.
class ActionsScope {
public:
    ActionsScope() : m_favorites(UserDefaults::standard().value(QStringLiteral("favoriteActionKeys"))) {}
    ~ActionsScope()
    {
        // Gathers the custom actions in a list of its own first, so that the delegate's list is
        // not changed while the loop walks it.
        QList<ActionPtr> custom;
        for (const auto& action : delegate().actions())
            if (action->isCustom())
                custom.append(action);
        delegate().removeCustomActions(custom);
        UserDefaults::standard().setValue(QStringLiteral("favoriteActionKeys"), m_favorites);
    }
    // Adds an action whose script renames the workspace to the action's own name. Without a key it
    // gets a fresh UUID, so actions added in one test do not share a key. The name goes into the
    // script as it is and must not contain a double quote.
    ActionPtr add(const QString& name, const QString& key = {})
    {
        auto action = Action::action();
        action->setKey(key.isEmpty() ? QUuid::createUuid().toString() : key);
        action->setName(name);
        action->setScript(QStringLiteral("set name of workspace 1 of document 1 to \"") + name + u'"');
        // Adding gives the action a file of its own, so setters called on it later may write to
        // disk.
        delegate().addCustomActions({action});
        return action;
    }

private:
    QVariant m_favorites;
};

}  // namespace

// Covers the map an action is stored as and the name it shows. A new action has just "background";
// values not set are left out of the map instead of being written empty.
TEST(Action, PropertiesAndNames)
{
    auto action = Action::action();
    EXPECT_EQ(action->properties(), (QVariantMap{{"background", true}}));

    // Absent keys keep their values; values of another type are passed over.
    action->setProperties({{"key", "newWorkspace"}, {"script", "beep"}, {"background", false}});
    // The name is a number here and is ignored, while "key", "script" and "background" from the
    // first call stay.
    action->setProperties({{"group", "workspace"}, {"name", 3}, {"viewControllerClassName", "Sheet"}});
    EXPECT_EQ(action->properties(), (QVariantMap{{"key", "newWorkspace"},
                                                 {"group", "workspace"},
                                                 {"script", "beep"},
                                                 {"background", false},
                                                 {"viewControllerClassName", "Sheet"}}));

    // A null stored name means the name is looked up by key; an empty one is taken as it is.
    struct Case {
        QString key;
        QString storedName;
        QString name;
    } cases[] = {
        {"newWorkspace", {}, "New Workspace"},            // the strings table
        {"noSuchKey", {}, "Action_name_noSuchKey"},       // the table's fallback: the key itself
        {"newWorkspace", "Mine", "Mine"},                 // stored names win
        {"newWorkspace", "", ""},                          // an empty stored name is a name
    };
    for (const Case& c : cases) {
        auto a = Action::action();
        a->setKey(c.key);
        a->setName(c.storedName);
        EXPECT_EQ(a->name(), c.name) << c.key.toStdString() << " " << c.storedName.toStdString();
        // A looked-up name is not put in the properties, so it would not be saved as if the user
        // had chosen it.
        EXPECT_EQ(a->properties().contains("name"), !c.storedName.isNull());
    }
}

// An action saves only if it has a URL. The custom one gets its URL first, so the changes after it
// reach the file without a call to save.
TEST(Action, CustomActionsSaveWhereFactoryOnesDoNot)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("A1");
    auto factory = Action::action();
    factory->setKey("k");
    factory->setName("Renamed");  // no URL: nothing written
    EXPECT_FALSE(factory->save());

    auto custom = Action::action();
    custom->setURL(QUrl::fromLocalFile(path));
    custom->setKey("k");
    custom->setScript("beep");
    ASSERT_TRUE(QFile::exists(path));  // a script change saves
    // Mixes non-ASCII letters with characters that XML has to escape, so both encoding and
    // escaping are tried.
    custom->setName("Ünïcode & <name>");
    custom->setBackground(false);
    // Comes last on purpose: a later setter that saves would write the file again. The expected
    // content has no description.
    custom->setActionDescription("not saved by itself");
    // Another reader takes the file: Python's plistlib.
    int code = -1;
    // Sorted keys give one fixed text to compare with.
    const QByteArray output =
        runToolForOutput("python3",
                         {"-c", "import plistlib,sys,json; print(json.dumps(plistlib.load(open(sys.argv[1],'rb')), "
                                "sort_keys=True, ensure_ascii=False))",
                          path},
                         &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(QString::fromUtf8(output).trimmed(),
              QStringLiteral("{\"background\": false, \"key\": \"k\", \"name\": \"Ünïcode & <name>\", \"script\": \"beep\"}"));
    // Nowhere to write: the setter goes on, save says so.
    custom->setURL(QUrl::fromLocalFile(folder.filePath("missing/A2")));
    // The folder "missing" was not created, so the file cannot be opened for writing.
    EXPECT_FALSE(custom->save());
}

// Foreground and background differ in when the effect is visible: the first is checked right after
// run returns, the second has to be waited for.
TEST(Action, RunsForegroundAtOnceAndBackgroundOnAScriptThread)
{
    ModelScope scope;
    auto action = Action::action();
    action->setScript("set name of workspace 1 of document 1 to \"Foreground\"");
    // Needed because a new action runs in the background.
    action->setBackground(false);
    action->run();
    EXPECT_EQ(workspaceName(scope.model), "Foreground");

    action->setScript("set name of workspace 1 of document 1 to \"Background\"");
    action->setBackground(true);
    action->run();
    EXPECT_TRUE(waitUntil([&] { return workspaceName(scope.model) == "Background"; }));

    // Passes if run simply returns with an empty script.
    action->setScript({});  // nothing to run
    action->run();
}

// An action naming a sheet that cannot be used must not fall back to running its script without
// one. Names of unknown classes and of classes that are no action sheets end in the same log
// message.
TEST(Action, SheetsAreRegisteredActionSheetsOnly)
{
    launchOnce();
    ModelScope scope;
    LogCapture log;
    for (const QString name : {"NoSuchSheet", "QWidget", "ViewController"}) {
        auto action = Action::action();
        action->setBackground(false);
        action->setScript("set name of workspace 1 of document 1 to \"ran\"");
        action->setViewControllerClassName(name);
        action->run();
        EXPECT_TRUE(log.contains(QStringLiteral("“%1” could not be found.").arg(name))) << name.toStdString();
    }
    // The actions are in the foreground, so a script that ran would already have changed the name
    // and no waiting is needed.
    EXPECT_NE(workspaceName(scope.model), "ran");
}

// Runs the same action twice, first cancelling its sheet and then accepting it. The script waits
// for the sheet's answer, and its placeholders are filled from the arguments of TestActionSheet.
TEST(Action, SheetValuesReplacePlaceholdersAndCancelRunsNothing)
{
    launchOnce();
    ModelScope scope;
    const auto document = DocumentController::shared().orderedDocuments().value(0);
    ASSERT_TRUE(document);
    auto* window = dynamic_cast<QWidget*>(document->windowControllers().value(0).get());
    ASSERT_TRUE(window);
    QDialog* sheet = nullptr;
    // The dialog is made inside run, so this signal is how the test gets hold of it.
    const auto connection = QObject::connect(SheetAnnouncer::forWindow(window), &SheetAnnouncer::willBeginSheet,
                                             [&sheet](QDialog* dialog) { sheet = dialog; });
    auto action = Action::action();
    action->setBackground(false);
    action->setViewControllerClassName("TestActionSheet");
    // Shows the rules in one string: a repeated placeholder is replaced each time, an unknown one
    // stays as written, and case matters. The result is "Mix-2-Mix-%missing%-%NAME%".
    action->setScript("set name of workspace 1 of document 1 to \"%name%-%n%-%name%-%missing%-%NAME%\"");

    action->run();
    ASSERT_TRUE(sheet);
    // Clears the pointer while ending the sheet, so that the check after the second run proves a
    // new sheet was announced.
    endSheet(std::exchange(sheet, nullptr), QDialog::Rejected);
    // Handles pending events, so a script started in spite of the cancel would have a chance to
    // show.
    processEventsFor(0);
    EXPECT_EQ(workspaceName(scope.model), "Workspace 1");

    action->run();
    ASSERT_TRUE(sheet);
    endSheet(sheet, QDialog::Accepted);
    EXPECT_EQ(workspaceName(scope.model), "Mix-2-Mix-%missing%-%NAME%");
    // The lambda writes to a local variable and must not be called after the test returns.
    QObject::disconnect(connection);
}

// Checks what the program has loaded once launched: colours, shapes and the built-in actions with
// their commands, and where the two menus stand.
TEST(ActionsMenu, FactoryActionsShapesAndColoursAreLoaded)
{
    ApplicationDelegate& d = delegate();
    EXPECT_EQ(d.numberOfColors(), 7);
    // Valid indexes are 0 to 6; the one past the end gives an invalid colour.
    EXPECT_FALSE(d.colorAtIndex(7).isValid());
    EXPECT_EQ(d.colorAtIndex(1), QColor(232, 76, 61));
    ASSERT_GT(d.countOfShapes(), 0);
    const auto shapeCommands = d.shapesGroup()->deepCommands();
    // There is one command per shape, and the first of each belong together.
    ASSERT_EQ(shapeCommands.size(), d.countOfShapes());
    EXPECT_EQ(shapeCommands.first()->identifier(), d.objectInShapesAtIndex(0)->commandIdentifier());
    EXPECT_EQ(shapeCommands.first()->action(), "addShape:");
    EXPECT_FALSE(d.shapesGroup()->isMenu());

    // Custom actions are skipped, since they come from the user's folder and not from the program.
    QStringList keys;
    for (const auto& action : d.actions())
        if (!action->isCustom())
            keys << action->key();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"addLabelsAtBeats", "addMarkerAtFirstAndLastThreshold", "changeGain", "insertSilence",
                                 "monoWorkspace", "newWorkspace", "normalize", "resetRulerOffset", "speedPitch",
                                 "stereoWorkspace", "trim"}));
    for (const auto& action : d.actions()) {
        ASSERT_TRUE(action->actionCommand());
        // The commands share one action name, so the identifier, equal to the action's key, tells
        // which action is meant.
        EXPECT_EQ(action->actionCommand()->identifier(), action->key());
        EXPECT_EQ(action->actionCommand()->action(), "runActionForCommand:");
    }
    // Index 4 of the main menu, the Scripts menu after it.
    const auto& menus = QBLApplication::instance()->mainMenu();
    EXPECT_EQ(menus.indexOf(d.actionsMenu()), 4);
    EXPECT_EQ(menus.indexOf(d.scriptsMenu()), 5);
}

// Guards against a built-in script that no longer matches the scripting dictionary: those without
// a sheet are executed, the others are compiled.
TEST(ActionsMenu, FactoryScriptsRunOnTheProgram)
{
    ApplicationDelegate& d = delegate();
    const auto document = DocumentController::shared().orderedDocuments().value(0);
    ASSERT_TRUE(document);
    for (const auto& action : d.actions()) {
        if (action->isCustom())
            continue;
        // Those with a sheet work on a layer's audio: their text, its
        // placeholders filled, compiles against the dictionary.
        if (!action->viewControllerClassName().isEmpty()) {
            QString text = action->script();
            // Turns a placeholder such as "%name%" into 1, because the raw percent signs would not
            // be a value the compiler can take.
            text.replace(QRegularExpression(QStringLiteral("%[A-Za-z]+%")), QStringLiteral("1"));
            PlatformError error;
            EXPECT_TRUE(Script(text).compile(&error)) << action->key().toStdString() << ": "
                                                      << error.localizedDescription().toStdString();
            continue;
        }
        // Executes the script directly instead of through the action's run, so that the error can
        // be read and reported with the key.
        ScriptError error;
        Script(action->script()).execute(&error);
        EXPECT_TRUE(error.isNull()) << action->key().toStdString() << ": " << error.message.toStdString();
    }
}

// The steps build on one another: every change stays in force for the following ones, so their
// order matters and a step cannot be moved or removed alone.
TEST(ActionsMenu, StructureFollowsNamesGroupsFavouritesAndShortcuts)
{
    ApplicationDelegate& d = delegate();
    ActionsScope scope;
    // Groups and their items are sorted by the titles shown, not by key; the indentation is that
    // of menuLines.
    const QStringList factory = {"Edit/",           "  Insert Silence",      "  Trim Silence",
                                 "Labels/",         "  Add Labels at Beats", "  Add Markers at First and Last Threshold",
                                 "Level/",          "  Change Gain",         "  Normalize",
                                 "Process/",        "  Change Speed and Pitch",
                                 "Workspace/",      "  Mono Workspace",      "  New Workspace",
                                 "  Reset Ruler Offset", "  Stereo Workspace"};
    // Zed and alpha get fixed keys because favourites are stored by key; Beta is not made a
    // favourite and needs none.
    const auto zed = scope.add("Zed", "zedKey");
    const auto alpha = scope.add("alpha", "alphaKey");
    scope.add("Beta");
    const auto favorites = [](QStringList keys) {
        UserDefaults::standard().setValue(QStringLiteral("favoriteActionKeys"), keys);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        QStringList lines;
    };
    // Case-sensitive order puts capitals first, hence "alpha" after "Zed".
    const QStringList custom = {"Custom/", "  Beta", "  Zed", "  alpha"};
    // Favourites are listed by title and not in the order stored: alphaKey, zedKey and
    // newWorkspace give "New Workspace", "Zed", "alpha". They also stay in their own groups, and a
    // key without an action is skipped.
    const Step steps[] = {
        {"case-sensitive order, groups sorted", [] {}, custom + factory},
        {"a favourite of no action adds nothing", [&] { favorites({"nothing"}); }, custom + factory},
        {"favourites first, sorted, then a separator",
         [&] { favorites({"alphaKey", "nothing", "zedKey", "newWorkspace"}); },
         QStringList{"New Workspace", "Zed", "alpha", "-"} + custom + factory},
        {"a rename moves the item", [&] { zed->setName("Aardvark"); },
         QStringList{"Aardvark", "New Workspace", "alpha", "-", "Custom/", "  Aardvark", "  Beta", "  alpha"} + factory},
        {"a shortcut shows after the title",
         [&] { alpha->actionCommand()->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag);
               // Qt menus show the text after a tab in the shortcut column. Both entries of the
               // action, the favourite and the one in its group, get the shortcut from the same
               // command.
               alpha->actionCommand()->setKeyEquivalentCode(u'k'); },
         QStringList{"Aardvark", "New Workspace", "alpha\tCtrl+K", "-", "Custom/", "  Aardvark", "  Beta", "  alpha\tCtrl+K"}
             + factory},
        {"a removed action leaves", [&] { d.removeCustomActions({zed}); },
         QStringList{"New Workspace", "alpha\tCtrl+K", "-", "Custom/", "  Beta", "  alpha\tCtrl+K"} + factory},
    };
    for (const Step& step : steps) {
        step.change();
        // No rebuild is asked for: the menu has to be up to date as soon as it is read after a
        // change.
        EXPECT_EQ(menuLines(*d.actionsMenu()), step.lines) << step.what;
    }
    // The test's own pointer keeps the removed action alive, so its URL can still be asked for;
    // the file behind it must be gone.
    EXPECT_FALSE(QFile::exists(zed->URL().toLocalFile()));
    for (const auto& command : d.actionsGroup()->deepCommands())
        EXPECT_NE(command->identifier(), "zedKey");
}

// Names come from files and other programs: a long one is shortened in the
// middle (whole in the tip), and "&" is shown, not taken as a mnemonic.
TEST(ActionsMenu, LongNamesAreShortenedAndAmpersandsShown)
{
    ApplicationDelegate& d = delegate();
    ActionsScope scope;
    // 6 + 228 + 8 makes 242 characters, far wider than a menu should become.
    const QString longName = QStringLiteral("Start ") + QString(228, u'w') + QStringLiteral(" the end");
    scope.add(longName);
    scope.add("Fade & Trim");
    QMenu* group = nullptr;
    for (QAction* item : d.actionsMenu()->actions())
        if (item->menu() && item->text() == "Custom")
            group = item->menu();
    ASSERT_TRUE(group);
    ASSERT_EQ(group->actions().size(), 2);
    // Items are sorted by name, so "Fade & Trim" stands before "Start ...".
    QAction* fade = group->actions().at(0);
    QAction* start = group->actions().at(1);
    // In a Qt menu a single "&" marks the mnemonic, and a doubled one is drawn as "&".
    EXPECT_EQ(fade->text(), "Fade && Trim");
    EXPECT_TRUE(start->text().startsWith("Start w"));
    EXPECT_TRUE(start->text().endsWith("the end"));
    EXPECT_TRUE(start->text().contains(u'…'));
    EXPECT_EQ(start->toolTip(), longName);
    const QFontMetrics metrics(group->font());
    // Measures the full name in the menu's own font, so the limit holds whatever font the machine
    // has.
    EXPECT_LT(group->sizeHint().width(), metrics.horizontalAdvance(longName) / 3);
}

// Reaches one action by two ways, the menu item and the command, and expects the same script to
// run from both.
TEST(ActionsMenu, ItemsAndShortcutsRunTheirAction)
{
    ApplicationDelegate& d = delegate();
    ActionsScope scope;
    ModelScope model;
    const auto action = scope.add("Menu Item");
    // Lets the effect be checked straight after the trigger, without waiting for a script thread.
    action->setBackground(false);
    QMenu* group = nullptr;
    for (QAction* item : d.actionsMenu()->actions())
        if (item->menu() && item->text() == "Custom")
            group = item->menu();
    ASSERT_TRUE(group);
    ASSERT_EQ(group->actions().size(), 1);
    // Sent by hand in place of opening the menu. The enabled check that follows matters because
    // triggering a disabled item does nothing.
    emit d.actionsMenu()->aboutToShow();
    ASSERT_TRUE(group->actions().first()->isEnabled());
    group->actions().first()->trigger();
    EXPECT_EQ(workspaceName(model.model), "Menu Item");

    // Removes the first run's result; otherwise the second check would pass even if the command
    // did nothing.
    model.model.workspace(0)->properties.insert("name", "reset");
    action->actionCommand()->perform();
    EXPECT_EQ(workspaceName(model.model), "Menu Item");
}

// For the thread sanitizer: background actions run on script threads while
// the main thread removes actions and rebuilds the menu.
TEST(ActionsMenu, BackgroundActionsRunWhileActionsGoAndTheMenuIsRebuilt)
{
    ApplicationDelegate& d = delegate();
    ActionsScope scope;
    ModelScope model;
    QList<ActionPtr> actions;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("Run %1").arg(i);
        const auto action = scope.add(name);
        // Makes a workspace instead of renaming one, so that runs can be counted even when several
        // finish close together.
        action->setScript(QStringLiteral("make new workspace at document 1 with properties {name:\"%1\"}").arg(name));
        action->setBackground(true);
        actions.append(action);
    }
    const auto workspaces = [&] { return model.model.document()->count(QStringLiteral("workspaces")); };
    const qsizetype before = workspaces();
    int runs = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& action : actions) {
            // Starts the script, then changes the favourites and announces the menu while it may
            // still be running. In the last round the action is also removed right after its
            // start.
            action->run();
            ++runs;
            UserDefaults::standard().setValue(QStringLiteral("favoriteActionKeys"), QStringList{action->key()});
            emit d.actionsMenu()->aboutToShow();
            if (round == 2)
                d.removeCustomActions({action});
            QCoreApplication::processEvents();
        }
    // Three rounds of 8 actions are 24 runs, so 24 more workspaces must appear, including those
    // from actions removed meanwhile.
    EXPECT_TRUE(waitUntil([&] { return workspaces() == before + runs; }));
    // A group without actions is left out of the menu.
    EXPECT_FALSE(menuLines(*d.actionsMenu()).contains(QStringLiteral("Custom/")));
}

// Loads from a factory folder and a support folder filled with good and bad files, then puts the
// program's own actions back for later tests.
TEST(ActionsMenu, CustomActionFilesAreReadAtStart)
{
    ApplicationDelegate& d = delegate();
    QTemporaryDir support;
    QTemporaryDir factory;
    QBLApplication* app = QBLApplication::instance();
    const QString previous = app->supportFolder();
    app->setSupportFolder(support.path());
    QDir().mkpath(support.filePath("Actions"));
    const auto write = [&](const QString& path, const QVariant& value) { ASSERT_TRUE(PropertyList::writeFile(value, path)); };
    write(factory.filePath("b.plist"), QVariantMap{{"key", "fb"}, {"group", "g"}, {"script", "beep"}});
    write(factory.filePath("a.plist"), QVariantMap{{"group", "g"}, {"script", "beep"}});  // no key
    write(support.filePath("Actions/C1"), QVariantMap{{"key", "c1"}, {"group", "custom"}, {"script", "beep"}});
    write(support.filePath("Actions/.hidden"), QVariantMap{{"key", "hidden"}});
    // A proper property list, but an array where an action needs a dictionary.
    write(support.filePath("Actions/list"), QVariantList{1, 2});
    QFile garbage(support.filePath("Actions/garbage"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a property list");
    garbage.close();

    LogCapture log;
    // Replaces the actions loaded before instead of adding to them, as the three keys found next
    // show.
    d.loadActions(factory.path());
    QStringList keys;
    for (const auto& action : d.actions())
        keys << action->key();
    keys.sort();
    // The factory file without a key is still loaded and gives the empty one. The hidden file, the
    // array and the garbage add no action and do not stop the rest from loading.
    EXPECT_EQ(keys, (QStringList{"", "c1", "fb"}));
    EXPECT_TRUE(log.contains("what?"));
    EXPECT_EQ(d.actionsGroup()->deepCommands().size(), 3);
    // An action read from the support folder has a URL and can be saved; those from the factory
    // folder have none.
    for (const auto& action : d.actions())
        EXPECT_EQ(action->URL().isEmpty(), action->key() != "c1");

    app->setSupportFolder(previous);
    d.loadActions();
    // The 11 built-in actions are back and nothing from the temporary folders is left.
    EXPECT_EQ(d.countOfActions(), 11);
}

// Follows a scripts folder from empty to filled, then runs one entry of each kind. Shell and
// AppleScript files must work, and the workflow must end in an alert.
TEST(ScriptsMenu, ListsTheFolderAndRunsScripts)
{
    ApplicationDelegate& d = delegate();
    ModelScope model;
    TestAlerts alerts(0);
    QTemporaryDir support;
    QTemporaryDir scratch;
    QBLApplication* app = QBLApplication::instance();
    const QString previous = app->supportFolder();
    app->setSupportFolder(support.path());

    d.rebuildScriptsMenu();
    // With no scripts there is no separator either.
    EXPECT_EQ(menuLines(*d.scriptsMenu()), QStringList{"Open Scripts Folder"});
    // The support folder was new and empty, so the scripts folder was made by the program.
    const QString folder = d.scriptsFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // Lies outside the scripts folder, so that the marker file cannot turn up as a menu entry.
    const QString marker = scratch.filePath("marker");
    QFile shell(folder + "/mark.sh");
    ASSERT_TRUE(shell.open(QIODevice::WriteOnly));
    shell.write("#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n");
    shell.close();
    // The shell script is run as a program and needs the execute permission.
    shell.setPermissions(shell.permissions() | QFileDevice::ExeOwner);
    QFile apple(folder + "/Rename.applescript");
    ASSERT_TRUE(apple.open(QIODevice::WriteOnly));
    apple.write("tell application \"Sonavel\"\nset name of workspace 1 of document 1 to \"Scripted ✓\"\nend tell\n");
    apple.close();
    QDir().mkpath(folder + "/Automate.workflow");

    // Listed again on activation.
    emit app->applicationStateChanged(Qt::ApplicationActive);
    QStringList lines = menuLines(*d.scriptsMenu());
    // The folder item, the separator and three scripts.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.mid(0, 2), (QStringList{"Open Scripts Folder", "-"}));
    lines = lines.mid(2);
    // The order of the scripts is left open here; their titles are file names without the
    // extension.
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"Automate", "Rename", "mark"}));

    const auto trigger = [&](const QString& title) {
        for (QAction* item : d.scriptsMenu()->actions())
            if (item->text() == title)
                item->trigger();
    };
    trigger("mark");
    // The trigger returns without waiting for the shell script, so its file is waited for.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
    trigger("Rename");
    EXPECT_TRUE(waitUntil([&] { return workspaceName(model.model) == "Scripted ✓"; }));
    // Nothing has been reported so far, so the one alert counted below belongs to the workflow.
    EXPECT_TRUE(alerts.alerts.isEmpty());
    trigger("Automate");
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().messageText, "“Automate.workflow” cannot be run.");

    app->setSupportFolder(previous);
    // Drops the entries that point into the temporary folder, which is deleted when the test ends.
    d.rebuildScriptsMenu();
}

// A script put in the folder while the program runs is listed when the user
// comes back to it, though the program never stopped being active.
TEST(ScriptsMenu, AScriptAddedWhileRunningIsListed)
{
    ApplicationDelegate& d = delegate();
    QTemporaryDir support;
    QBLApplication* app = QBLApplication::instance();
    const QString previous = app->supportFolder();
    app->setSupportFolder(support.path());
    d.rebuildScriptsMenu();
    // Makes sure the script is not listed before it exists.
    ASSERT_EQ(menuLines(*d.scriptsMenu()), QStringList{"Open Scripts Folder"});

    QFile script(d.scriptsFolder() + "/Added.applescript");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("beep\n");
    script.close();
    // Showing and activating a window stands for the user coming back. Unlike the test above, this
    // one does not send the application state signal itself.
    QWidget window;
    window.show();
    window.activateWindow();
    // Activation arrives through the event loop, so the new entry may take a moment to show.
    EXPECT_TRUE(waitUntil([&] { return menuLines(*d.scriptsMenu()).contains("Added"); }));

    app->setSupportFolder(previous);
    d.rebuildScriptsMenu();
}

// A script that is not a file refuses at once: a pipe nobody writes to, a
// device that never ends, a folder.
TEST(ScriptsMenu, ScriptsThatAreNoOrdinaryFilesAreRefusedAtOnce)
{
    ApplicationDelegate& d = delegate();
    TestAlerts alerts(0);
    QTemporaryDir support;
    QBLApplication* app = QBLApplication::instance();
    const QString previous = app->supportFolder();
    app->setSupportFolder(support.path());
    const QString folder = d.scriptsFolder();
    // Opening a pipe for reading normally blocks until somebody opens it for writing, so a plain
    // open would hang the program.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/Pipe.applescript").constData(), 0600), 0);
    // A link with an ordinary script name: the device shows only when the link is followed, and
    // reading it to the end would not finish.
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/Zero.applescript"));
    ASSERT_TRUE(QDir().mkpath(folder + "/Folder.scpt"));
    emit app->applicationStateChanged(Qt::ApplicationActive);
    // Menu titles come without the extension, while the alert names the whole file.
    const std::pair<const char*, const char*> cases[] = {
        {"Pipe", "“Pipe.applescript”"}, {"Zero", "“Zero.applescript”"}, {"Folder", "“Folder.scpt”"}};
    for (const auto& [title, file] : cases) {
        // Lets the count below stand for this script alone.
        alerts.alerts.clear();
        for (QAction* item : d.scriptsMenu()->actions())
            if (item->text() == QLatin1String(title))
                item->trigger();
        // Checked directly after the trigger with no waiting, which is what makes the refusal
        // immediate.
        ASSERT_EQ(alerts.alerts.size(), 1) << title;
        EXPECT_EQ(alerts.alerts.first().messageText, QStringLiteral("The script %1 failed.").arg(QString::fromUtf8(file)));
        // Some reason must be given; its wording is left open because it differs between the
        // cases.
        EXPECT_FALSE(alerts.alerts.first().informativeText.isEmpty());
    }
    app->setSupportFolder(previous);
    d.rebuildScriptsMenu();
}
