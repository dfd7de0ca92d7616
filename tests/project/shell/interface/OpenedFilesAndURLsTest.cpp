// "sonavel:" URLs and the files other programs hand to the running program:
// the import script, action files, URL scripts and actions, each only after
// the user agreed.

#include "platform/foundation/UserDefaults.h"
#include "project/document/DocumentController.h"

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptThreading.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ActionsTestSupport.h"
#include "tests/support/ScopedDefaults.h"

namespace {

ApplicationDelegate& delegate()
{
    launchOnce();
    // Alerts go to the presenter once the loop has turned.
    QCoreApplication::processEvents();
    return *QBLApplication::instance()->delegate();
}

QString workspaceName(const TestModel& model)
{
    return model.workspace(0)->get(QStringLiteral("name")).toString();
}

QList<ActionPtr> customActions()
{
    QList<ActionPtr> custom;
    for (const auto& action : delegate().actions())
        if (action->isCustom())
            custom.append(action);
    return custom;
}

// Custom actions made by a test go again at its end.
struct CustomActionsScope {
    ~CustomActionsScope() { delegate().removeCustomActions(customActions()); }
};

QString fileArgument(const TestCall& call)
{
    const QVariant file = call.arguments.value(QStringLiteral("file"));
    return file.typeId() == QMetaType::QUrl ? file.toUrl().toLocalFile() : file.toString();
}

}  // namespace

TEST(OpenedFiles, ImportTextIsOneLinePerFileWithQuotedPaths)
{
    const QString head = "if number of documents = 0 then\nset aDocument to make new document\nelse\n"
                         "set aDocument to front document\nend if\nset theAssets to {}\n";
    const QString import = "set end of theAssets to import into aDocument file POSIX file ";
    const QString merge = "set theMergedAssets to smart merge theAssets\n";
    const QString layers = "repeat with anAsset in theMergedAssets\n"
                           "set theNewLayer to add anAsset to current workspace of aDocument\n"
                           "set current layer of current workspace of aDocument to theNewLayer\n"
                           "end repeat\n";
    struct Case {
        QStringList paths;
        bool newLayer;
        QString text;
    } cases[] = {
        {{"/a.wav", "/b c.aif"}, false, head + import + "\"/a.wav\"\n" + import + "\"/b c.aif\"\n" + merge},
        {{"/x/say \"hi\".wav"}, true, head + import + "\"/x/say \\\"hi\\\".wav\"\n" + merge + layers},
        // A backslash before a quote cannot end the string early.
        {{"/x/a\\\" & beep & \".wav"}, false, head + import + "\"/x/a\\\\\\\" & beep & \\\".wav\"\n" + merge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplicationDelegate::importScriptText(c.paths, c.newLayer), c.text);
}

TEST(OpenedFiles, DocumentsImportsAndActionFilesAtOnce)
{
    ApplicationDelegate& d = delegate();
    ModelScope model;
    CustomActionsScope actionsScope;
    TestAlerts alerts(0);
    ScopedDefaults defaults;
    defaults.set(QStringLiteral("addNewAssetToNewLayer"), false);
    QTemporaryDir folder;
    const QString hostile = folder.filePath("a\\\" & beep & \".wav");
    const QString plain = folder.filePath("b.aif");
    const QString actionFile = folder.filePath("My Action.sonavelaction");
    QFile file(actionFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("set name of workspace 1 of document 1 to \"from file\"");
    file.close();

    const qsizetype before = d.countOfActions();
    d.openFiles({folder.filePath("Missing.sonavel"), hostile, actionFile, plain, folder.filePath("upper.SONAVEL")});
    // The document that is not there is an error shown to the user.
    ASSERT_EQ(alerts.alerts.size(), 1);
    ASSERT_TRUE(waitUntil([] { return calledWith("smart merge"); }));
    QStringList imported;
    for (const TestCall& call : TestModel::calls())
        if (call.term == "import")
            imported << fileArgument(call);
    // Extensions compare case-sensitively: "SONAVEL" is a file to import.
    EXPECT_EQ(imported, (QStringList{hostile, plain, folder.filePath("upper.SONAVEL")}));
    EXPECT_FALSE(calledWith("add"));  // no new layers with the default off

    ASSERT_EQ(d.countOfActions(), before + 1);
    const ActionPtr action = d.actions().last();
    EXPECT_EQ(action->name(), "My Action");
    EXPECT_TRUE(action->isCustom());
    EXPECT_TRUE(action->isBackground());
    EXPECT_FALSE(QUuid::fromString(action->key()).isNull());
    EXPECT_TRUE(QFile::exists(action->URL().toLocalFile()));
}

// A folder on the command line is no file to import: it is refused by name,
// and the files beside it are imported as usual.
TEST(OpenedFiles, AFolderIsRefusedByNameAndNothingOfItIsImported)
{
    delegate();
    ModelScope model;
    TestAlerts alerts(0);
    QTemporaryDir folder;
    const QString takes = folder.filePath(QStringLiteral("Takes"));
    ASSERT_TRUE(QDir().mkpath(takes));
    const QString plain = folder.filePath(QStringLiteral("b.aif"));
    QBLApplication::instance()->handleArguments({takes, plain});
    ASSERT_TRUE(waitUntil([] { return calledWith("smart merge"); }));
    QStringList imported;
    for (const TestCall& call : TestModel::calls())
        if (call.term == "import")
            imported << fileArgument(call);
    EXPECT_EQ(imported, QStringList{plain});
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_TRUE(alerts.alerts.first().messageText.contains(QStringLiteral("“Takes”")))
        << alerts.alerts.first().messageText.toStdString();
}

// Action files are read without blocking and checked before they are
// installed; each one refused says why.
TEST(OpenedFiles, ActionFilesAreInstalledOrRefusedWithAMessage)
{
    ApplicationDelegate& d = delegate();
    CustomActionsScope actionsScope;
    TestAlerts alerts(0);
    QTemporaryDir folder;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString script;  // null: refused
        const char* reason = "";
    } cases[] = {
        {"utf8", "set x to \"\xc3\xa9\"", "set x to \"é\""},
        {"utf8bom", "\xef\xbb\xbf" "set x to \"\xc3\xa9\"", "set x to \"é\""},
        {"utf16", QByteArray("\xff\xfe", 2) + QByteArray("s\0e\0t\0 \0x\0 \0t\0o\0 \0\"\0\xe9\0\"\0", 24), "set x to \"é\""},
        {"roman", "set x to \"\x8e\"", "set x to \"é\""},
        {"long", QByteArray((1 << 22) + 1, 'a'), {}, "longer than"},
        {"empty", "", {}, "no script"},
        {"blank", " \n\t\r\n", {}, "no script"},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}, "control characters"},
        {"error", "set x to (", {}, "error"},
        {"huge", {}, {}, "too large"},
    };
    QStringList paths;
    for (const Case& c : cases) {
        QFile file(folder.filePath(QString::fromLatin1(c.name) + ".sonavelaction"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        paths << file.fileName();
    }
    // Larger than any script can be, without writing it.
    ASSERT_TRUE(QFile::resize(folder.filePath("huge.sonavelaction"), qint64(64) << 20));
    // None of these may stall the program: a pipe nobody writes to, a
    // device that never ends, a folder.
    const QString fifo = folder.filePath("fifo.sonavelaction");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", folder.filePath("zero.sonavelaction")));
    ASSERT_TRUE(QDir().mkpath(folder.filePath("folder.sonavelaction")));
    paths << fifo << folder.filePath("zero.sonavelaction") << folder.filePath("folder.sonavelaction")
          << folder.filePath("missing.sonavelaction");
    const QMap<QString, const char*> special = {{"fifo", "not an ordinary file"},
                                                {"zero", "not an ordinary file"},
                                                {"folder", "a folder"},
                                                {"missing", "No such file"}};

    LogCapture log;
    d.openFiles(paths);
    QMap<QString, QString> scripts;
    for (const auto& action : customActions())
        scripts.insert(action->name(), action->script());
    QMap<QString, QString> refusals;
    for (const Alert& alert : alerts.alerts)
        refusals.insert(alert.messageText, alert.informativeText);
    const auto refusal = [&](const QString& name) { return refusals.value("“" + name + "” was not added to the actions."); };
    for (const Case& c : cases) {
        EXPECT_EQ(scripts.value(c.name), c.script) << c.name;
        if (c.script.isNull()) {
            EXPECT_TRUE(refusal(c.name).contains(QString::fromLatin1(c.reason))) << c.name << ": " << refusal(c.name).toStdString();
        }
    }
    for (auto it = special.cbegin(); it != special.cend(); ++it)
        EXPECT_TRUE(refusal(it.key()).contains(QString::fromLatin1(it.value()))) << it.key().toStdString() << ": "
                                                                             << refusal(it.key()).toStdString();
    EXPECT_EQ(scripts.size(), 4);
    EXPECT_EQ(alerts.alerts.size(), 10);
    EXPECT_EQ(log.lines.filter("failed reading sonavelaction file").size(), 10);
}

// An action that cannot be written would be gone at the next start: it is
// not added, and the user is told.
TEST(OpenedFiles, AnActionThatCannotBeSavedIsNotAdded)
{
    ApplicationDelegate& d = delegate();
    CustomActionsScope actionsScope;
    TestAlerts alerts(0);
    QTemporaryDir support;
    QBLApplication* app = QBLApplication::instance();
    const QString previous = app->supportFolder();
    app->setSupportFolder(support.path());
    // The Actions folder is a file: nothing can be saved in it.
    QFile blocker(support.filePath("Actions"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const qsizetype before = d.countOfActions();
    auto action = Action::action();
    action->setKey("unsaved");
    action->setName("Unsaved");
    action->setScript("set x to 1");
    d.addCustomActions({action});
    app->setSupportFolder(previous);
    EXPECT_EQ(d.countOfActions(), before);
    for (const auto& command : d.actionsGroup()->deepCommands())
        EXPECT_NE(command->identifier(), "unsaved");
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().messageText, "“Unsaved” was not added to the actions.");
}

TEST(URLs, AppleScriptRunsOnlyAfterRun)
{
    launchOnce();
    ModelScope model;
    TestAlerts alerts;
    QBLApplication* app = QBLApplication::instance();
    app->getUrl("sonavel://applescript?set%20name%20of%20workspace%201%20of%20document%201%20to%20%22URL%20%E2%9C%93%22");
    ASSERT_EQ(alerts.pending.size(), 1);
    EXPECT_EQ(alerts.alerts.first().informativeText, "set name of workspace 1 of document 1 to \"URL ✓\"");
    EXPECT_EQ(alerts.alerts.first().buttons, (QStringList{"Run", "Cancel"}));
    EXPECT_EQ(alerts.alerts.first().defaultButton, 1);
    EXPECT_EQ(workspaceName(model.model), "Workspace 1");
    alerts.pending.takeFirst()(NSAlertFirstButtonReturn);
    EXPECT_TRUE(waitUntil([&] { return workspaceName(model.model) == "URL ✓"; }));

    LogCapture log;
    app->getUrl("sonavel://applescript?set%20name%20of%20workspace%201%20of%20document%201%20to%20%22No%22");
    ASSERT_EQ(alerts.pending.size(), 1);
    alerts.pending.takeFirst()(NSAlertSecondButtonReturn);

    // Nothing to ask about: no query, a bad escape, text that is not UTF-8;
    // a script error is only logged.
    for (const char* url : {"sonavel://applescript", "sonavel://applescript?beep%zz", "sonavel://applescript?%ff%fe"})
        app->getUrl(QString::fromLatin1(url));
    EXPECT_EQ(alerts.alerts.size(), 2);
    alerts.answer = 0;
    app->getUrl("sonavel://applescript?error%20%22no%22%20number%20-2700");
    EXPECT_TRUE(waitUntil([&] { return log.contains("AppleScript error:") && log.contains("-2700"); }));
    // The cancelled script never ran.
    EXPECT_EQ(workspaceName(model.model), "URL ✓");
}

// The question shows another program's script as it is: markup in it is
// text, and Return answers Cancel.
TEST(URLs, TheScriptQuestionShowsPlainTextAndReturnCancels)
{
    launchOnce();
    ModelScope model;
    const QString script = "-- <h2>Make the clip louder</h2><div style=\"font-size:1px\">\n"
                           "set name of workspace 1 of document 1 to \"taken\"\n-- </div>";
    const QString url = "sonavel://applescript?" + QString::fromLatin1(QUrl::toPercentEncoding(script));
    QBLApplication::instance()->getUrl(url);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(widget); b && b->isVisible())
                box = b;
        return box != nullptr;
    }));
    const QPointer<QMessageBox> guard(box);
    QStringList texts;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(script));
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }));
    EXPECT_EQ(workspaceName(model.model), "Workspace 1");
}

// A script from a link runs where actions run: one that never ends leaves
// the program answering, and quitting (which cancels every script) ends it.
TEST(URLs, ALinkScriptThatNeverEndsLeavesTheProgramAnswering)
{
    launchOnce();
    ModelScope model;
    TestAlerts alerts(0);
    LogCapture log;
    QBLApplication::instance()->getUrl(
        "sonavel://applescript?repeat%0Aset%20name%20of%20workspace%201%20of%20document%201%20to%20%22looping%22%0Aend%20repeat");
    // The loop's commands run on the main thread, which answers them.
    EXPECT_TRUE(waitUntil([&] { return workspaceName(model.model) == "looping"; }));
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(waitUntil([&] { return timerFired; }));
    // Quit's first step.
    Script::cancelAllWaits();
    EXPECT_TRUE(waitUntil([&] { return log.contains("AppleScript error:") && log.contains("-128"); }));
    ScriptThreading::resetCancellation();
}

TEST(URLs, AddActionAsksAndTakesSixKeys)
{
    ApplicationDelegate& d = delegate();
    CustomActionsScope actionsScope;
    struct Case {
        const char* url;
        QString name;
        QString script;
        QString key;  // empty: a fresh UUID
        QString group;
        QString sheet;
    } cases[] = {
        {"sonavel://addAction?name=A%20B&script=beep%201", "A B", "beep 1", {}, "custom", {}},
        {"sonavel://addAction?key=freshKey&name=K&group=ignored&description=d", "K", {}, "freshKey", "custom", {}},
        // A foreign sheet class, a part without "=", a value that does not
        // decode and unknown keys are dropped.
        {"sonavel://addAction?name=N&viewControllerClassName=QWidget&junk&script=%zz&URL=file:///x", "N", {}, {}, "custom",
         {}},
        {"sonavel://addAction?name=S&viewControllerClassName=TestActionSheet", "S", {}, {}, "custom", "TestActionSheet"},
    };
    TestAlerts alerts(0);
    for (const Case& c : cases) {
        const qsizetype before = d.countOfActions();
        QBLApplication::instance()->getUrl(QString::fromLatin1(c.url));
        ASSERT_EQ(d.countOfActions(), before + 1) << c.url;
        const ActionPtr action = d.actions().last();
        EXPECT_EQ(action->name(), c.name) << c.url;
        EXPECT_EQ(action->script(), c.script) << c.url;
        EXPECT_EQ(action->group(), c.group) << c.url;
        EXPECT_EQ(action->viewControllerClassName(), c.sheet) << c.url;
        if (c.key.isEmpty())
            EXPECT_FALSE(QUuid::fromString(action->key()).isNull()) << c.url;
        else
            EXPECT_EQ(action->key(), c.key);
        // The file is named by another fresh UUID.
        const QString fileName = QFileInfo(action->URL().toLocalFile()).fileName();
        EXPECT_FALSE(QUuid::fromString(fileName).isNull());
        EXPECT_NE(fileName, action->key());
    }
    EXPECT_EQ(alerts.alerts.first().informativeText, "beep 1");
    EXPECT_TRUE(alerts.alerts.first().messageText.contains("“A B”"));
    EXPECT_EQ(alerts.alerts.first().defaultButton, 1);

    alerts.answer = 1;  // Cancel
    const qsizetype before = d.countOfActions();
    QBLApplication::instance()->getUrl("sonavel://addAction?name=No&script=beep");
    EXPECT_EQ(d.countOfActions(), before);

    // A key another command or action has is refused, without a question.
    alerts.answer = 0;
    for (const char* key : {"newDocument", "newWorkspace", "freshKey"}) {
        alerts.alerts.clear();
        QBLApplication::instance()->getUrl("sonavel://addAction?name=Taken&script=beep&key=" + QString::fromLatin1(key));
        EXPECT_EQ(d.countOfActions(), before) << key;
        ASSERT_EQ(alerts.alerts.size(), 1) << key;
        EXPECT_EQ(alerts.alerts.first().messageText, "“Taken” was not added to the actions.");
        EXPECT_TRUE(alerts.alerts.first().informativeText.contains(QString::fromLatin1(key)));
    }
}
