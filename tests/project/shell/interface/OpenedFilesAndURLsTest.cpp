// "sonavel:" URLs and the files other programs hand to the running program:
// the import script, action files, URL scripts and actions, each only after
// the user agreed.

#include "platform/foundation/UserDefaults.h"
#include "project/document/DocumentController.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include "ActionsTestSupport.h"

namespace {

ApplicationDelegate& delegate()
{
    launchOnce();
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
                           "set theNewLayers to add anAsset to current workspace of aDocument\n"
                           "set current layer of current workspace of aDocument to item 1 of theNewLayers\n"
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
    const QVariant layerDefault = UserDefaults::standard().value(QStringLiteral("addNewAssetToNewLayer"));
    UserDefaults::standard().setValue(QStringLiteral("addNewAssetToNewLayer"), false);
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
    UserDefaults::standard().setValue(QStringLiteral("addNewAssetToNewLayer"), layerDefault);
}

TEST(OpenedFiles, ActionFileEncodings)
{
    ApplicationDelegate& d = delegate();
    CustomActionsScope actionsScope;
    QTemporaryDir folder;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString script;  // null: not installed
    } cases[] = {
        {"utf8", "beep \xc3\xa9", "beep é"},
        {"utf8bom", "\xef\xbb\xbf" "beep \xc3\xa9", "beep é"},
        {"utf16", QByteArray("\xff\xfe", 2) + QByteArray("b\0e\0e\0p\0 \0\xe9\0", 12), "beep é"},
        {"roman", "beep \x8e", "beep é"},
        {"long", QByteArray((1 << 22) + 1, 'a'), {}},
    };
    QStringList paths;
    for (const Case& c : cases) {
        QFile file(folder.filePath(QString::fromLatin1(c.name) + ".sonavelaction"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        paths << file.fileName();
    }
    paths << folder.filePath("missing.sonavelaction");
    LogCapture log;
    d.openFiles(paths);
    QMap<QString, QString> scripts;
    for (const auto& action : customActions())
        scripts.insert(action->name(), action->script());
    for (const Case& c : cases)
        EXPECT_EQ(scripts.value(c.name), c.script) << c.name;
    EXPECT_EQ(scripts.size(), 4);
    EXPECT_EQ(log.lines.filter("failed reading sonavelaction file").size(), 2);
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
    EXPECT_EQ(workspaceName(model.model), "Workspace 1");
    alerts.pending.takeFirst()(NSAlertFirstButtonReturn);
    EXPECT_EQ(workspaceName(model.model), "URL ✓");

    app->getUrl("sonavel://applescript?set%20name%20of%20workspace%201%20of%20document%201%20to%20%22No%22");
    ASSERT_EQ(alerts.pending.size(), 1);
    alerts.pending.takeFirst()(NSAlertSecondButtonReturn);
    EXPECT_EQ(workspaceName(model.model), "URL ✓");

    // Nothing to ask about: no query, a bad escape, text that is not UTF-8;
    // a script error is only logged.
    LogCapture log;
    for (const char* url : {"sonavel://applescript", "sonavel://applescript?beep%zz", "sonavel://applescript?%ff%fe"})
        app->getUrl(QString::fromLatin1(url));
    EXPECT_EQ(alerts.alerts.size(), 2);
    alerts.answer = 0;
    app->getUrl("sonavel://applescript?error%20%22no%22%20number%20-2700");
    EXPECT_TRUE(log.contains("Applescript execute failed:"));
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
        // A used key keeps the UUID; a foreign sheet class, a part without
        // "=", a value that does not decode and unknown keys are dropped.
        {"sonavel://addAction?key=newWorkspace&name=N&viewControllerClassName=QWidget&junk&script=%zz&URL=file:///x",
         "N", {}, {}, "custom", {}},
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

    alerts.answer = 1;  // Cancel
    const qsizetype before = d.countOfActions();
    QBLApplication::instance()->getUrl("sonavel://addAction?name=No&script=beep");
    EXPECT_EQ(d.countOfActions(), before);
}
