// Key dispatch through the application's notify(): which widgets keep their
// keys, which keys reach the commands, and the save shortcut typed in a
// line edit.

#include "platform/ui/FilePanel.h"
#include "platform/ui/ViewController.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/shell/KeyEquivalents.h"
#include "project/window/WindowController.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

using namespace KeyEquivalents;

namespace {

// A window on the responder chain that records the actions it gets.
class RecordingView : public QWidget, public Responder {
public:
    // Takes any action that starts with "record", the form command() below gives to its actions.
    // Whatever arrives here therefore comes from a test command.
    bool respondsToAction(const QString& action) const override { return action.startsWith(QLatin1String("record")); }
    void performAction(const QString& action, const ActionSender&) override { performed << action; }
    QStringList performed;
};

// Describes one command whose action is built from its identifier: "MenuK" gives "recordMenuK:",
// the text the cases below expect. The key is either a character or the number of an arrow key,
// which is why it is a QVariant.
QVariantMap command(const char* identifier, QVariant key, const char* modifiers = "", bool enabled = true)
{
    return {{"identifier", identifier},
            {"action", QStringLiteral("record%1:").arg(QLatin1String(identifier))},
            {"title", identifier},
            {"defaultKeyEquivalent", key},
            {"defaultKeyEquivalentModifiers", modifiers},
            {"enabled", enabled}};
}

// Needs the running application, so launchOnce() has to come first. The commands stay for the rest
// of the process, and the static initializer keeps a second test from adding them twice.
void addTestCommands()
{
    static const bool added = [] {
        QBLApplication* app = QBLApplication::instance();
        // The menu group holds the Control shortcuts. DisabledG and EnabledG share one shortcut,
        // with the disabled one first, so a dispatch that stopped at the first match would perform
        // nothing.
        app->commandHierarchy().addCommandGroup(QBLCommandGroup::groupWithProperties(
            {{"title", "Test"},
             {"isMenu", true},
             {"items", QVariantList{command("MenuK", "k", "command"), command("CtrlUp", qint64(UpArrow), "command"),
                                    command("CtrlLeft", qint64(LeftArrow), "command"),
                                    command("DisabledG", "g", "command", false), command("EnabledG", "G", "command")}}}));
        // This group is not marked as a menu and its keys carry no Control. The arrows appear in
        // both groups or with Shift as well, so only the modifiers tell such commands apart.
        app->commandHierarchy().addCommandGroup(QBLCommandGroup::groupWithProperties(
            {{"title", "TestKeys"},
             {"items", QVariantList{command("J", "j"), command("Left", qint64(LeftArrow)), command("Right", qint64(RightArrow)),
                                    command("Up", qint64(UpArrow)), command("ShiftUp", qint64(UpArrow), "shift"),
                                    command("Digit", "1")}}}));
        // The menu is built after both groups are in, so that it includes the new one.
        app->buildMainMenu();
        return true;
    }();
    (void)added;
}

}  // namespace

// Each case sends one key straight to a widget and compares what the host recorded. All widgets
// descend from the host, so a command that is dispatched can reach it, and an empty record means
// that no command ran.
TEST(KeyDispatch, WidgetsKeepTheirKeysOrHandThemToCommands)
{
    launchOnce();
    addTestCommands();
    RecordingView host;
    host.resize(400, 300);
    auto* plain = new QWidget(&host);
    // This widget handles no keys itself and shows what dispatch does when nothing claims the key.
    plain->setFocusPolicy(Qt::StrongFocus);
    auto* lineEdit = new QLineEdit(&host);
    auto* combo = new QComboBox(&host);
    combo->setEditable(true);
    auto* model = new QStandardItemModel(3, 2, &host);
    auto* table = new QTableView(&host);
    table->setModel(model);
    auto* tree = new QTreeView(&host);
    tree->setModel(model);
    // The dialog and the tool window are both separate windows parented to the host, yet they
    // differ: J in the dialog must perform nothing, while J in the tool window must still reach
    // the host.
    auto* dialog = new QDialog(&host);
    auto* inDialog = new QWidget(dialog);
    auto* tool = new QWidget(&host, Qt::Tool);
    auto* inTool = new QWidget(tool);
    auto* fileDialog = new QFileDialog(&host);
    // Without the native dialog, the file dialog is an ordinary Qt widget that can be sent keys.
    fileDialog->setOption(QFileDialog::DontUseNativeDialog);
    host.show();

    // The text is separate from the key because a key event carries both. Caps lock is played this
    // way: the key is G with Control and without Shift, but the text is "G".
    struct Case {
        const char* name;
        QWidget* widget;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* expected;  // "" for none
        QString text = {};
    };
    // The same key is tried on several widgets to show where the line runs. A table keeps Up but
    // gives away Left and Right, a tree keeps Left and Shift+Up, and both give up Control+Up. A
    // line edit keeps Control+Left even though a command is bound to it.
    const Case cases[] = {
        {"letter in a line edit", lineEdit, Qt::Key_J, {}, "", QStringLiteral("j")},
        // On an X server a line edit would take Ctrl+K itself (to the end
        // of the line); a menu command bound to it comes first everywhere.
        {"command in a line edit goes to the menus", lineEdit, Qt::Key_K, Qt::ControlModifier, "recordMenuK:"},
        {"word move in a line edit stays with it", lineEdit, Qt::Key_Left, Qt::ControlModifier, ""},
        {"word move elsewhere", plain, Qt::Key_Left, Qt::ControlModifier, "recordCtrlLeft:"},
        {"letter in an editable combo box", combo, Qt::Key_J, {}, ""},
        {"letter elsewhere", plain, Qt::Key_J, {}, "recordJ:"},
        {"up in a table", table, Qt::Key_Up, {}, ""},
        {"left in a table", table, Qt::Key_Left, {}, "recordLeft:"},
        {"right in a table", table, Qt::Key_Right, {}, "recordRight:"},
        {"command up in a table", table, Qt::Key_Up, Qt::ControlModifier, "recordCtrlUp:"},
        {"left in a tree", tree, Qt::Key_Left, {}, ""},
        {"shift up in a tree", tree, Qt::Key_Up, Qt::ShiftModifier, ""},
        {"command up in a tree", tree, Qt::Key_Up, Qt::ControlModifier, "recordCtrlUp:"},
        {"up elsewhere", plain, Qt::Key_Up, {}, "recordUp:"},
        {"shift up elsewhere", plain, Qt::Key_Up, Qt::ShiftModifier, "recordShiftUp:"},
        {"keypad digit", plain, Qt::Key_1, Qt::KeypadModifier, "recordDigit:"},
        {"disabled command skipped", plain, Qt::Key_G, Qt::ControlModifier, "recordEnabledG:"},
        {"caps lock", plain, Qt::Key_G, Qt::ControlModifier, "recordEnabledG:", QStringLiteral("G")},
        {"dead key", plain, Qt::Key_Dead_Acute, {}, ""},
        {"modifier alone", plain, Qt::Key_Control, Qt::ControlModifier, ""},
        {"in a dialog", inDialog, Qt::Key_J, {}, ""},
        {"in a floating tool window", inTool, Qt::Key_J, {}, "recordJ:"},
        {"in a file dialog", fileDialog, Qt::Key_J, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an action from one case cannot count for the next.
        host.performed.clear();
        // A click is a press and a release. Since at most one action is expected, the release must
        // not perform the command again.
        QTest::sendKeyEvent(QTest::Click, c.widget, Qt::Key(c.key), c.text, c.modifiers);
        const QStringList expected = *c.expected ? QStringList{QString::fromLatin1(c.expected)} : QStringList{};
        EXPECT_EQ(host.performed, expected);
    }
    // Of the three keys sent to the line edit, only the plain letter may leave text, and it must
    // do so once.
    EXPECT_EQ(lineEdit->text(), QStringLiteral("j"));
}

// The same key is sent three times: with a delegate, with a capture, and with neither. Only the
// last may perform the command, which also proves that both were really removed.
TEST(KeyDispatch, DelegatesAndCapturesComeBeforeCommands)
{
    launchOnce();
    addTestCommands();
    QBLApplication* app = QBLApplication::instance();
    RecordingView host;
    auto* plain = new QWidget(&host);
    host.show();
    // Returning true claims the key, so dispatch must go no further with J.
    struct Swallow : KeyDownEventDelegate {
        bool handleKeyDownEvent(QKeyEvent* event) override { return event->key() == Qt::Key_J; }
    };
    const auto delegate = std::make_shared<Swallow>();
    app->addKeyDownDelegate(delegate);
    QTest::keyClick(plain, Qt::Key_J);
    EXPECT_TRUE(host.performed.isEmpty());
    app->removeKeyDownDelegate(delegate.get());
    QWidget* captured = nullptr;
    // The capture gets the widget the key was sent to. It refers to local variables, so it has to
    // be replaced by an empty function before the test ends.
    app->setFocusKeyCapture([&](QWidget* receiver, QKeyEvent*) {
        captured = receiver;
        return true;
    });
    QTest::keyClick(plain, Qt::Key_J);
    EXPECT_EQ(captured, plain);
    EXPECT_TRUE(host.performed.isEmpty());
    app->setFocusKeyCapture({});
    QTest::keyClick(plain, Qt::Key_J);
    EXPECT_EQ(host.performed, QStringList{"recordJ:"});
}

// Control+S is typed in a line edit inside the document's window. The save must run once, and the
// field must keep its text.
TEST(KeyDispatch, SaveFromALineEditSavesOnce)
{
    launchOnce();
    QTemporaryDir folder;
    // Answers at once with a fixed path in place of a dialog, and counts how often it was asked. A
    // shortcut handled twice would show as two runs.
    struct Panel : FilePanel {
        void run(const FilePanelRequest&, QWidget*, std::function<void(int, const QList<QUrl>&)> completion) override
        {
            ++runs;
            completion(NSModalResponseOK, {QUrl::fromLocalFile(path)});
        }
        int runs = 0;
        QString path;
    } panel;
    // The path has no extension; the save is expected to turn "Typed" into "Typed.sonavel".
    panel.path = folder.path() + "/Typed";
    // The shared panel is a pointer to a local object, so it is reset below before that object
    // goes out of scope.
    FilePanel::setShared(&panel);
    QBLApplication::instance()->delegate()->openUntitledDocument();
    const auto document = DocumentController::shared().orderedDocuments().first();
    auto* window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
    ASSERT_NE(window, nullptr);
    auto* lineEdit = new QLineEdit(window);
    lineEdit->setText("name");
    QTest::keyClick(lineEdit, Qt::Key_S, Qt::ControlModifier);
    document->waitForSaves();
    // The new address is polled for, so the test also passes when it is set only after the wait
    // for the saves has returned.
    EXPECT_TRUE(waitUntil([&] { return document->fileURL() == QUrl::fromLocalFile(folder.path() + "/Typed.sonavel"); }));
    FilePanel::setShared(nullptr);
    EXPECT_EQ(panel.runs, 1);
    EXPECT_EQ(lineEdit->text(), QStringLiteral("name"));
    // A saved document is a folder, hence isDir() and not a check for a plain file.
    EXPECT_TRUE(QFileInfo(folder.path() + "/Typed.sonavel").isDir());
    EXPECT_EQ(document->fileURL(), QUrl::fromLocalFile(folder.path() + "/Typed.sonavel"));
    document->close();
}

namespace {

// A controller that answers actions for its view.
class RecordingController : public ViewController, public Responder {
public:
    // Accepts J's action alone, which the host would accept too. Whichever of them comes first on
    // the way up gets it.
    bool respondsToAction(const QString& action) const override { return action == QLatin1String("recordJ:"); }
    void performAction(const QString& action, const ActionSender&) override { performed << action; }
    QStringList performed;
};

}  // namespace

// The key starts at a widget inside the controller's view and climbs towards the host. The
// controller must answer before the host is asked, and the host's empty record shows that the
// action stopped there.
TEST(KeyDispatch, ViewControllersAnswerRightAfterTheirViews)
{
    launchOnce();
    addTestCommands();
    RecordingView host;
    RecordingController controller;
    controller.setView(new QWidget(&host));
    auto* inner = new QWidget(controller.view());
    host.show();
    QTest::keyClick(inner, Qt::Key_J);
    EXPECT_EQ(controller.performed, QStringList{"recordJ:"});
    EXPECT_TRUE(host.performed.isEmpty());
}
