// The keyboard commands pane over a small command tree: search, the
// shortcut sheet fed through the application's key dispatch, presets,
// import and export (read back by Python's plistlib); and the shortcut
// recorder control.

#include "platform/foundation/PropertyList.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/QBLCommandControl.h"
#include "project/shell/preferences/QBLCommandsOutlineModel.h"
#include "project/shell/preferences/QBLCommandsPreferencesPane.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "PreferencesTestSupport.h"

using namespace KeyEquivalents;

namespace {

// Builds the property map of one leaf command. Without a key both shortcut entries are left out,
// so the command has no default; an empty modifiers string means the bare key, as in "m" for
// Insert Marker. Titles go through UTF-8 because some carry accents.
QVariantMap command(const char* identifier, const char* title, QVariant key = {}, const char* modifiers = "command")
{
    QVariantMap map{{"identifier", identifier}, {"action", "noop:"}, {"title", QString::fromUtf8(title)}};
    if (key.isValid()) {
        map.insert("defaultKeyEquivalent", key);
        map.insert("defaultKeyEquivalentModifiers", modifiers);
    }
    return map;
}

// Rebuilds a small command tree in the application singleton for each test, with a temporary
// support folder so that saved shortcuts stay out of the user's own. Tests reach commands through
// find() and drive the pane's widgets directly, then compare the commands, the sheet and the files
// on disk.
class CommandsPaneTest : public ::testing::Test {
protected:
    // The order matters: the support folder decides where saved shortcuts are read from, the
    // groups must exist before loadCommandEquivalents() can apply anything to them, and the pane
    // comes last so that its model starts from the finished tree.
    void SetUp() override
    {
        QBLApplication* app = QBLApplication::instance();
        app->setSupportFolder(support.path());
        QBLCommandHierarchy& tree = app->commandHierarchy();
        tree.removeAllGroups();
        tree.addCommandGroup(QBLCommandGroup::groupWithProperties(
            {{"title", "Edit"},
             {"isMenu", true},
             {"items", QVariantList{command("cut", "Cut", "x"), command("copy", "Copy", "c"), command("paste", "Paste", "v"),
                                    command("finder", "Find Anything", " ")}}}));
        // Three titles in the tree contain "cut" once case and accents are folded, one of them a
        // level deeper in Regions, which gives the search test its matches. cutAtMarker has no
        // default key, so the recorder test can start from an empty shortcut.
        tree.addCommandGroup(QBLCommandGroup::groupWithProperties(
            {{"title", "Markers"},
             {"items", QVariantList{command("cutAtMarker", "Ćut at Marker"), command("insertMarker", "Insert Marker", "m", ""),
                                    QVariantMap{{"title", "Regions"},
                                                {"items", QVariantList{command("uncut", "Uncut Région")}}}}}}));
        // Play uses the bare space bar while Find Anything uses it with command, so the two differ
        // only in their modifiers.
        tree.addCommandGroup(QBLCommandGroup::groupWithProperties(
            {{"title", "Playback"}, {"items", QVariantList{command("play", "Play", " ", "")}}}));
        app->loadCommandEquivalents();
        window.resize(700, 500);
        pane = std::dynamic_pointer_cast<QBLCommandsPreferencesPane>(ViewController::create("QBLCommandsPreferencesPane"));
        pane->view()->setParent(&window);
        window.show();
    }

    void TearDown() override
    {
        // The pane goes first, because its model works on the commands that the next line removes.
        pane.reset();
        QBLApplication::instance()->commandHierarchy().removeAllGroups();
    }

    // Returns the first command with this identifier, or null. The tree keeps ownership, so the
    // pointer is good only until the groups are removed. The tests use it unchecked and must name
    // a command that SetUp() added.
    QBLCommand* find(const QString& identifier)
    {
        for (const auto& c : QBLApplication::instance()->commandHierarchy().commands())
            if (c->identifier() == identifier)
                return c.get();
        return nullptr;
    }

    // Opens the sheet through the model index of the command, the same entry point that the group
    // case uses. A failed ASSERT_TRUE here ends only this helper; the calling test goes on.
    void openSheet(const QString& identifier)
    {
        pane->openSetCommandPanel(pane->model()->indexForItem(find(identifier)));
        ASSERT_TRUE(pane->setCommandPanel);
    }

    // Builds the event by hand so that its text is exactly what the caller gives. sendEvent()
    // delivers it before returning, so the sheet can be checked on the next line.
    void press(int key, Qt::KeyboardModifiers modifiers, const QString& text = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(pane->setCommandPanel.data(), &event);
    }

    // The live file, as opposed to the named presets beside it. Removing it and loading again
    // brings the default shortcuts back.
    QString modifiedPath() const { return support.path() + "/Commands/_modified.plist"; }

    // Declared first and so destroyed last: the folder is deleted only after the window and the
    // pane are gone.
    QTemporaryDir support;
    QWidget window;
    std::shared_ptr<QBLCommandsPreferencesPane> pane;
};

QStringList topTitles(const QBLCommandsOutlineModel& model)
{
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row)
        titles << model.index(row, 0).data().toString().trimmed();
    return titles;
}

// The files as Python's plistlib reads them, as JSON; one process, since
// starting Python is slow on a busy machine.
QList<QJsonArray> readWithPython(const QStringList& paths)
{
    // The paths travel as arguments, so they need no quoting inside the script. The result is one
    // JSON array with an element for each path, in the order given. If Python fails, the output
    // doesn't parse and the list comes back empty, which the caller notices by its size.
    const QByteArray output =
        runToolForOutput("python3", QStringList{"-c", "import plistlib, json, sys\n"
                                                      "print(json.dumps([plistlib.load(open(p, 'rb')) for p in sys.argv[1:]]))"}
                                        + paths);
    QList<QJsonArray> files;
    for (const QJsonValue& file : QJsonDocument::fromJson(output).array())
        files.append(file.toArray());
    return files;
}

using Entries = QMap<QString, std::pair<qint64, qint64>>;

// Turns the file's list into a map from identifier to code and modifiers, so that comparisons
// ignore the order of entries. A repeated identifier keeps its last entry, and a missing number
// reads as 0.
Entries entriesByIdentifier(const QJsonArray& entries)
{
    Entries map;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        map.insert(entry.value("identifier").toString(),
                   {entry.value("keyEquivalentCode").toInteger(), entry.value("keyEquivalentModifiers").toInteger()});
    }
    return map;
}

// The same through our own reader.
Entries entriesOf(const QString& path)
{
    Entries map;
    // A property list whose root is not an array converts to an empty list, so such a file gives
    // an empty map.
    for (const QVariant& value : PropertyList::readFile(path).toList()) {
        const QVariantMap entry = value.toMap();
        map.insert(entry.value("identifier").toString(),
                   {entry.value("keyEquivalentCode").toLongLong(), entry.value("keyEquivalentModifiers").toLongLong()});
    }
    return map;
}

}  // namespace

TEST_F(CommandsPaneTest, SearchFoldsCaseAndAccentsAndExpandsOrCollapses)
{
    QBLCommandsOutlineModel& model = *pane->model();
    EXPECT_EQ(topTitles(model), (QStringList{"Edit (Menu)", "Markers", "Playback"}));
    // Shortcuts read as the menus show them.
    EXPECT_EQ(model.index(0, QBLCommandsOutlineModel::ShortcutColumn, model.index(0, 0)).data().toString(), "Ctrl+X");

    // The search folds to "cut" and matches anywhere in a title. Edit keeps Cut, Markers keeps
    // "Ćut at Marker" and, through Regions, "Uncut Région"; Playback has no match and disappears.
    pane->searchText->setText(QString::fromUtf8("CÙT"));
    EXPECT_EQ(topTitles(model), (QStringList{"Edit (Menu)", "Markers"}));
    // Taken after the search text is set, because filtering changes the rows that indexes refer
    // to.
    const QModelIndex edit = model.index(0, 0);
    const QModelIndex markers = model.index(1, 0);
    EXPECT_TRUE(pane->table->isExpanded(edit));
    EXPECT_TRUE(pane->table->isExpanded(markers));
    ASSERT_EQ(model.rowCount(edit), 1);
    EXPECT_EQ(model.index(0, 0, edit).data().toString(), "Cut");
    // Insert Marker is filtered out, but Regions stays although its own title doesn't match,
    // because a command inside it does.
    ASSERT_EQ(model.rowCount(markers), 2);
    EXPECT_EQ(model.index(0, 0, markers).data().toString(), QString::fromUtf8("Ćut at Marker"));
    const QModelIndex regions = model.index(1, 0, markers);
    EXPECT_TRUE(pane->table->isExpanded(regions));
    EXPECT_EQ(model.index(0, 0, regions).data().toString(), QString::fromUtf8("Uncut Région"));

    pane->searchText->clear();
    EXPECT_EQ(topTitles(model), (QStringList{"Edit (Menu)", "Markers", "Playback"}));
    // The groups were opened by the search and not by the user, so clearing it must close them
    // again.
    EXPECT_FALSE(pane->table->isExpanded(model.index(0, 0)));
    EXPECT_FALSE(pane->table->isExpanded(model.index(1, 0)));
}

TEST_F(CommandsPaneTest, EnabledColumnIsMixedForGroupsAndGreysTheShortcut)
{
    QBLCommandsOutlineModel& model = *pane->model();
    const QModelIndex edit = model.index(0, QBLCommandsOutlineModel::EnabledColumn);
    EXPECT_EQ(edit.data(Qt::CheckStateRole), Qt::Checked);
    const QModelIndex copy = model.index(1, QBLCommandsOutlineModel::EnabledColumn, model.index(0, 0));
    // Turning off one of the four Edit commands leaves the group neither on nor off, hence the
    // partial state below.
    ASSERT_TRUE(model.setData(copy, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(find("copy")->isEnabled());
    EXPECT_EQ(model.index(0, QBLCommandsOutlineModel::EnabledColumn).data(Qt::CheckStateRole), Qt::PartiallyChecked);
    EXPECT_TRUE(model.index(1, QBLCommandsOutlineModel::ShortcutColumn, model.index(0, 0)).data(Qt::ForegroundRole).isValid());
    // Checking a mixed group goes down to its commands, which is how Copy becomes enabled again.
    ASSERT_TRUE(model.setData(model.index(0, QBLCommandsOutlineModel::EnabledColumn), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(find("copy")->isEnabled());
    // Double-clicking a group opens nothing.
    pane->openSetCommandPanel(model.index(0, 0));
    EXPECT_FALSE(pane->setCommandPanel);
}

TEST_F(CommandsPaneTest, TheSheetReadsKeysThroughTheDispatch)
{
    // One key press and the whole state of the sheet after it. Code and mask are the stored form:
    // Ctrl+Shift+S gives a lowercase 's' with 0x120000, so the shift is held in the mask and not
    // in the letter.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        char16_t code;
        quint64 mask;
        QString footer;
        bool ok, clear, clearOthers;
    };
    const QString conflictCut = QString::fromUtf8("“Cut” uses this shortcut.");
    const QString conflictCopy = QString::fromUtf8("“Copy” uses this shortcut.");
    const QString reserved = "The desktop keeps this shortcut for itself.";
    // The sheet stays open from row to row, each press replacing the last. Copy's own key counts
    // as used, since the command still holds it. Ctrl+Space belongs to Find Anything, but the
    // desktop's claim comes first, so clearing the other command is not offered. A dead key yields
    // code 0, which OK accepts as no shortcut.
    const std::vector<Case> cases = {
        {"command-shift-s", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "S", 's', 0x120000, "", true, true, false},
        {"with caps lock", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "S", 's', 0x120000, "", true, true, false},
        {"another's", Qt::Key_X, Qt::ControlModifier, "x", 'x', CommandFlag, conflictCut, false, true, true},
        {"its own", Qt::Key_C, Qt::ControlModifier, "c", 'c', CommandFlag, conflictCopy, false, true, true},
        {"reserved and used", Qt::Key_Space, Qt::ControlModifier, " ", ' ', CommandFlag, reserved, false, true, false},
        {"no character", Qt::Key_Dead_Acute, Qt::NoModifier, "", 0, 0, "", true, false, false},
    };
    openSheet("copy");
    EXPECT_EQ(pane->setCommandHeaderText->text(), QString::fromUtf8("Press the new shortcut for “Copy”."));
    EXPECT_TRUE(pane->setCommandClearButton->isEnabled());
    EXPECT_EQ(pane->setCommandPanel->windowType(), Qt::Tool);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QTest has no text for dead keys.
        if (c.name == std::string("with caps lock") || c.key == Qt::Key_Dead_Acute)
            press(c.key, c.modifiers, c.text);
        else
            QTest::keyClick(pane->setCommandPanel.data(), Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(pane->editingKeyEquivalentCode, c.code);
        EXPECT_EQ(pane->editingKeyEquivalentModifiers, c.mask);
        EXPECT_EQ(pane->setCommandFooterText->text(), c.footer);
        EXPECT_EQ(pane->setCommandOKButton->isEnabled(), c.ok);
        EXPECT_EQ(pane->setCommandClearButton->isEnabled(), c.clear);
        EXPECT_EQ(pane->setCommandClearOtherButton->isEnabled(), c.clearOthers);
        // The sheet must show the pending shortcut in the same form as displayString(), including
        // the empty one.
        EXPECT_EQ(pane->setCommandCommandText->text(), displayString(c.code, c.mask));
    }
    // Nothing reached the command while the sheet was open.
    EXPECT_EQ(find("copy")->keyEquivalentCode(), 'c');
    // Clear, then OK: the command has no shortcut, and the file says so.
    pane->setCommandClearButton->click();
    EXPECT_EQ(pane->editingKeyEquivalentCode, 0);
    EXPECT_TRUE(pane->setCommandOKButton->isEnabled());
    EXPECT_FALSE(pane->setCommandClearButton->isEnabled());
    // Until this click the changes existed only in the sheet; OK passes them to the command and
    // closes the sheet.
    pane->setCommandOKButton->click();
    EXPECT_FALSE(pane->setCommandPanel);
    EXPECT_EQ(find("copy")->keyEquivalentCode(), 0);
    EXPECT_EQ(entriesOf(modifiedPath()).value("copy"), std::make_pair(qint64(0), qint64(0)));
}

// Taking the shortcut away from Cut is not part of what Cancel undoes. Only Copy's new key waits
// for the answer: it becomes 'x' after OK and stays 'c' after Cancel, while Cut is empty both
// times.
TEST_F(CommandsPaneTest, ClearOthersActsAtOnceAndOkOrCancelFollows)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        // Brings the default shortcuts back for the second pass; otherwise Cut would still be
        // empty from the first and Ctrl+X would meet no conflict.
        QFile::remove(modifiedPath());
        QBLApplication::instance()->loadCommandEquivalents();
        openSheet("copy");
        QTest::keyClick(pane->setCommandPanel.data(), Qt::Key_X, Qt::ControlModifier);
        ASSERT_TRUE(pane->setCommandClearOtherButton->isEnabled());
        pane->setCommandClearOtherButton->click();
        EXPECT_EQ(find("cut")->keyEquivalentCode(), 0);
        EXPECT_EQ(entriesOf(modifiedPath()).value("cut"), std::make_pair(qint64(0), qint64(0)));
        EXPECT_EQ(pane->setCommandFooterText->text(), "");
        EXPECT_TRUE(pane->setCommandOKButton->isEnabled());
        EXPECT_FALSE(pane->setCommandClearButton->isEnabled());
        EXPECT_TRUE(pane->setCommandClearOtherButton->isEnabled());
        // 1 accepts the sheet and 0 cancels it, the same codes that the preset sheet takes.
        pane->closeSetCommandPanel(ok ? 1 : 0);
        EXPECT_FALSE(pane->setCommandPanel);
        EXPECT_EQ(find("cut")->keyEquivalentCode(), 0);
        EXPECT_EQ(find("copy")->keyEquivalentCode(), ok ? u'x' : u'c');
    }
    // With the sheet gone, keys go back to the commands.
    find("cut")->resetKeyEquivalent();
}

// One long sequence in which the steps build on each other: the preset saved first is later
// replaced, loaded and compared with the export. Moving a step changes what the following ones
// find on disk.
TEST_F(CommandsPaneTest, PresetsSaveReplaceLoadRestoreImportAndExport)
{
    // These take the place of the alert and file dialogs. alerts.answer is the index of the button
    // to press, and files.chosen is the path the panel hands back.
    ScriptedAlerts alerts;
    ScriptedFilePanel files;
    // Made by hand because the hidden file has to be there before the first save, so that the menu
    // has something to leave out.
    QDir().mkpath(support.path() + "/Commands");
    QFile hidden(support.path() + "/Commands/.hidden.plist");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();

    // Save "A/B" as A_B.plist with the changed shortcuts only.
    find("paste")->setKeyEquivalentCode('p');
    pane->savePreset();
    ASSERT_TRUE(pane->savePresetPanel);
    EXPECT_FALSE(pane->savePresetSaveButton->isEnabled());
    pane->savePresetText->setText("A/B");
    EXPECT_TRUE(pane->savePresetSaveButton->isEnabled());
    pane->savePresetSaveButton->click();
    EXPECT_FALSE(pane->savePresetPanel);
    const QString preset = support.path() + "/Commands/A_B.plist";
    const auto saved = entriesOf(preset);
    // Only Paste differs from its default, so it is the only entry. The code was changed to 'p'
    // and the modifiers keep their default, the command flag.
    EXPECT_EQ(saved.keys(), QStringList{"paste"});
    EXPECT_EQ(saved.value("paste"), std::make_pair(qint64('p'), qint64(CommandFlag)));
    EXPECT_TRUE(alerts.alerts.empty());

    // The menu: presets (never "_" or "." names), a separator, then the rest.
    QStringList menu;
    // Flattens the menu into strings, with "-" for a separator, so that one comparison covers both
    // the items and their grouping.
    for (QAction* item : pane->presetsPopup->menu()->actions())
        menu << (item->isSeparator() ? "-" : item->text());
    EXPECT_EQ(menu, (QStringList{"A_B", "-", "Save…", "Restore Defaults…", "-", "Import…", "Export…"}));

    // Names the menu would not list are refused; the sheet stays for another.
    for (const char* name : {".x", "_y", "../../x", "/etc"}) {
        // A slash alone is no reason to refuse, as "A/B" became A_B. With slashes replaced,
        // "../../x" starts with a dot and "/etc" with an underscore, the two beginnings the menu
        // leaves out. The alert still quotes the name as it was typed.
        alerts.alerts.clear();
        pane->savePreset();
        pane->savePresetText->setText(name);
        pane->savePresetSaveButton->click();
        ASSERT_EQ(alerts.alerts.size(), 1u) << name;
        EXPECT_EQ(alerts.alerts.front().messageText, QStringLiteral("A preset cannot be named “%1”.").arg(name));
        EXPECT_TRUE(pane->savePresetPanel) << name;
        // A refusal leaves the sheet open, so it has to be cancelled before the next round opens
        // another.
        pane->closeSavePresetPanel(0);
    }
    // Lists hidden files too, so a refused name that was written after all would show. The live
    // file is absent because changing a command's code does not save by itself.
    EXPECT_EQ(QDir(support.path() + "/Commands").entryList(QDir::Files | QDir::Hidden),
              (QStringList{".hidden.plist", "A_B.plist"}));
    alerts.alerts.clear();

    // The same name again asks; Cancel keeps the sheet, Replace writes.
    find("paste")->setKeyEquivalentCode('q');
    pane->savePreset();
    pane->savePresetText->setText("A/B");
    // Button 1 is Cancel and button 0 is Replace.
    alerts.answer = 1;
    pane->savePresetSaveButton->click();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_TRUE(pane->savePresetPanel);
    // The command already holds 'q' in memory; the file must keep 'p' until the replacement is
    // confirmed.
    EXPECT_EQ(entriesOf(preset).value("paste").first, 'p');
    alerts.answer = 0;
    pane->savePresetSaveButton->click();
    EXPECT_FALSE(pane->savePresetPanel);
    EXPECT_EQ(entriesOf(preset).value("paste").first, 'q');

    // Loading replaces every earlier change.
    find("paste")->resetKeyEquivalent();
    // Cut gets a change that the preset knows nothing about, and it is saved to the live file.
    // Loading must drop it: Paste takes 'q' from the preset and Cut, having no entry there,
    // returns to 'x'.
    find("cut")->setKeyEquivalentCode('k');
    QBLApplication::instance()->saveModifiedCommands();
    // The first action is the A_B preset, as the menu check above established.
    pane->presetsPopup->menu()->actions().first()->trigger();
    EXPECT_EQ(find("paste")->keyEquivalentCode(), 'q');
    EXPECT_EQ(find("cut")->keyEquivalentCode(), 'x');

    // An unreadable file alerts and changes nothing, the live file included.
    const QByteArray live = [&] { QFile f(modifiedPath()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // The three inputs fail at successive depths: no property list at all, a root that is not an
    // array, and an array whose element is not a dictionary.
    for (const QByteArray& bytes : {QByteArray("not a plist"), QByteArray("<plist><dict/></plist>"),
                                    QByteArray("<plist><array><string>x</string></array></plist>")}) {
        QFile bad(support.path() + "/bad.plist");
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write(bytes);
        // Closed before the import, so that the buffered bytes are on disk when the pane opens the
        // file by name.
        bad.close();
        files.chosen = bad.fileName();
        alerts.alerts.clear();
        pane->importPreset();
        EXPECT_EQ(alerts.alerts.size(), 1u);
        EXPECT_EQ(find("paste")->keyEquivalentCode(), 'q');
        QFile f(modifiedPath());
        f.open(QIODevice::ReadOnly);
        EXPECT_EQ(f.readAll(), live);
    }

    // Export proposes "Sonavel" and the suffix, and lists changed shortcuts only.
    files.chosen = support.path() + "/exported";
    pane->exportPreset();
    ASSERT_FALSE(files.requests.empty());
    EXPECT_EQ(files.requests.back().nameFieldValue, "Sonavel Keyboard Shortcuts.plist");
    // The chosen path had no suffix, so the export is expected to add one: "exported" becomes
    // "exported.plist".
    const QString exported = files.chosen + ".plist";
    EXPECT_EQ(entriesOf(exported).keys(), QStringList{"paste"});
    // Another reader agrees on both files.
    const QList<QJsonArray> python = readWithPython({preset, exported});
    // Must stop the test on failure, because the lines below index both elements.
    ASSERT_EQ(python.size(), 2);
    EXPECT_EQ(entriesByIdentifier(python[0]), entriesOf(preset));
    EXPECT_EQ(entriesByIdentifier(python[1]).value("paste"), std::make_pair(qint64('q'), qint64(CommandFlag)));

    // Restore Defaults removes the live file; importing the export brings it back.
    alerts.answer = 0;
    // Answer 0 confirms the question. The live file is deleted and the commands in memory change
    // back at once, so Paste is on 'v' again.
    pane->restoreDefaults();
    EXPECT_FALSE(QFile::exists(modifiedPath()));
    EXPECT_EQ(find("paste")->keyEquivalentCode(), 'v');
    // The import gets the full file name, suffix included. It applies the shortcuts and also saves
    // them, which is why the live file exists again afterwards.
    files.chosen = support.path() + "/exported.plist";
    pane->importPreset();
    EXPECT_EQ(find("paste")->keyEquivalentCode(), 'q');
    EXPECT_TRUE(QFile::exists(modifiedPath()));
}

TEST_F(CommandsPaneTest, RecorderTakesFreeKeysAndRefusesUsedOnes)
{
    // A local child of the fixture's window: it is destroyed at the end of the test, before the
    // window, and takes itself off the window's list of children.
    QBLCommandControl control(&window);
    control.setGeometry(20, 440, 140, 27);
    control.show();
    window.activateWindow();
    // Keyboard focus needs an active window, and the recorder's clicks and keys below depend on
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QBLCommand* marker = find("cutAtMarker");
    control.setCommand(marker);
    EXPECT_EQ(control.focusPolicy(), Qt::ClickFocus);
    EXPECT_TRUE(control.showsPlaceholder());
    EXPECT_EQ(control.text(), "Click to record");

    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        char16_t code;  // the command's code afterwards
        quint64 mask;
    };
    // The rows run in order on the same command, so the expected values build up. The first sets
    // 'k' with 0x180000, the next three leave that in place, and Backspace empties it to 0 and 0.
    const std::vector<Case> cases = {
        {"free", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 'k', 0x180000},
        {"its own", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 'k', 0x180000},
        {"another's", Qt::Key_X, Qt::ControlModifier, 'k', 0x180000},
        {"reserved", Qt::Key_Space, Qt::ControlModifier, 'k', 0x180000},
        {"delete", Qt::Key_Backspace, Qt::NoModifier, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each row, so that the file's existence afterwards proves that this row
        // saved it.
        QFile::remove(modifiedPath());
        // One click starts one recording and one key ends it, so each row needs a click of its
        // own.
        QTest::mouseClick(&control, Qt::LeftButton);
        ASSERT_TRUE(control.isSelected());
        QTest::keyClick(&control, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(marker->keyEquivalentCode(), c.code);
        EXPECT_EQ(marker->keyEquivalentModifiers(), c.mask);
        // Saved either way; the recording has ended.
        EXPECT_TRUE(QFile::exists(modifiedPath()));
        EXPECT_FALSE(control.isSelected());
        EXPECT_FALSE(control.hasFocus());
    }
    // The last row emptied the shortcut, so the control is back to its prompt.
    EXPECT_TRUE(control.showsPlaceholder());
    // Without another click a key records nothing.
    QTest::keyClick(&control, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(marker->keyEquivalentCode(), 0);
}

TEST_F(CommandsPaneTest, RecorderLooks)
{
    QBLCommand* cut = find("cut");
    // Each ratio gets a new control, since the selected state from the end of one pass would spoil
    // the normal picture of the next.
    for (const qreal ratio : {1.0, 2.0}) {
        QBLCommandControl control;
        control.resize(140, 27);
        control.setCommand(cut);
        // The image is sized in device pixels and the control in logical ones: at ratio 2 a 140 by
        // 27 control fills 280 by 54 pixels. The white fill matters because a new QImage has
        // undefined contents, and whatever the control leaves unpainted would differ between runs.
        const auto render = [&] {
            QImage image(QSize(140, 27) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
            control.render(&image);
            return image;
        };
        const QString suffix = ratio > 1 ? "@2x" : "";
        EXPECT_TRUE(compareWithReference(render(), "command-control-normal" + suffix));
        // The control is never shown here, so it cannot receive focus in the usual way. Sending it
        // a focus event with the mouse as the reason puts it into the selected state directly.
        control.setFocusPolicy(Qt::ClickFocus);
        QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(&control, &focus);
        ASSERT_TRUE(control.isSelected());
        EXPECT_TRUE(compareWithReference(render(), "command-control-selected" + suffix));
    }
}
