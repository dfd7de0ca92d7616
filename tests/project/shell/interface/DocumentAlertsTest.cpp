// What the alerts say when a document cannot be opened or saved: the
// document by name, the package entry at fault and what to do, never only
// the system's words.

#include "platform/foundation/KeyedArchive.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentFailure.h"
#include "project/shell/interface/DocumentCommands.h"
#include "project/shell/interface/ShellUserInterface.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "ActionsTestSupport.h"

namespace {

ApplicationDelegate& delegate()
{
    launchOnce();
    // Alerts wait for the event loop to start.
    QCoreApplication::processEvents();
    return *QBLApplication::instance()->delegate();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A package the reader takes whole: its document and one workspace.
void writePackage(const QString& path)
{
    writeFile(path + "/document.plist", KeyedArchive::archive(QVariantMap{{"tag", "x"}}));
    writeFile(path + "/workspaces/One.plist", KeyedArchive::archive(QVariantMap{{"name", "One"}, {"ordinal", 0}}));
}

void replaceWithFolder(const QString& path)
{
    QFile::remove(path);
    QDir().mkpath(path);
}

}  // namespace

TEST(DocumentAlerts, DamagedPackagesNameTheDocumentAndTheEntry)
{
    delegate();
    QTemporaryDir dir;
    const QString opening = "The document “Mix” could not be opened.";
    const QString restore = "Restore the document from a backup, or move the entries named out of the document’s folder "
                            "to open the rest of it.";
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        QString informative;
    } cases[] = {
        {"link",
         [](const QString& p) {
             QFile::remove(p + "/workspaces/One.plist");
             ::symlink("/etc/passwd", QFile::encodeName(p + "/workspaces/One.plist").constData());
         },
         "Its entry “workspaces/One.plist” is a symbolic link, which a document may not hold. " + restore},
        {"folder", [](const QString& p) { replaceWithFolder(p + "/workspaces/One.plist"); },
         "Its entry “workspaces/One.plist” is a folder where a file belongs. " + restore},
        {"fifo",
         [](const QString& p) {
             QFile::remove(p + "/workspaces/One.plist");
             ::mkfifo(QFile::encodeName(p + "/workspaces/One.plist").constData(), 0644);
         },
         "Its entry “workspaces/One.plist” is not a regular file. " + restore},
        {"garbage", [](const QString& p) { writeFile(p + "/assets.plist", "not an archive"); },
         "Its entry “assets.plist” is damaged. " + restore},
        {"workspaces a file",
         [](const QString& p) {
             QDir(p + "/workspaces").removeRecursively();
             writeFile(p + "/workspaces", "x");
         },
         "Its entry “workspaces” is a file where a folder belongs. " + restore},
        {"two",
         [](const QString& p) {
             replaceWithFolder(p + "/workspaces/One.plist");
             writeFile(p + "/workspaces/Two.plist", "garbage");
         },
         "Its entry “workspaces/One.plist” is a folder where a file belongs. These entries could not be read "
         "either: “workspaces/Two.plist”. "
             + restore},
        {"missing", [](const QString& p) { QDir(p).removeRecursively(); },
         "It could not be found. Check that it has not been moved, renamed or deleted."},
        {"not a document", [](const QString& p) { QFile::remove(p + "/document.plist"); },
         "“Mix.sonavel” is not a Sonavel document. The folder holds no readable “document.plist”."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path() + "/" + c.name + "/Mix.sonavel";
        writePackage(path);
        c.damage(path);
        TestAlerts alerts(0);
        EXPECT_FALSE(delegate().openDocument(QUrl::fromLocalFile(path)));
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].messageText, opening);
        EXPECT_EQ(alerts.alerts[0].informativeText, c.informative);
    }
}

TEST(DocumentAlerts, SaveFailuresSayWhatToDo)
{
    delegate();
    QTemporaryDir dir;
    // A folder that is a file: the save has nowhere to go.
    writeFile(dir.path() + "/Folder", "x");
    const auto document = DocumentController::shared().openUntitledDocument();
    ASSERT_TRUE(document);
    document->setFileURL(QUrl::fromLocalFile(dir.path() + "/Folder/Song.sonavel"));
    TestAlerts alerts(0);
    bool done = false, saved = true;
    DocumentCommands::save(document, nullptr, [&](bool ok) { done = true, saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(saved);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].messageText, "The document “Song” could not be saved.");
    EXPECT_EQ(alerts.alerts[0].informativeText,
              "The folder it was to be saved in no longer exists. Save the document in another folder.");
    document->close();

    // What the disk says, where a test cannot make it happen.
    struct Case {
        int err;
        QString informative;
    } cases[] = {
        {ENOSPC, "The disk is full. Make room on the disk, or save the document on another disk."},
        {EDQUOT, "Your disk quota is used up. Make room on the disk, or save the document on another disk."},
        {EROFS, "The disk can only be read. Save the document on another disk."},
        {EACCES, "You do not have permission to write in the folder “Music”. Save the document in another folder."},
        {EIO, "The system reported: Input/output error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const PlatformError error = documentFailureError(PlatformError::fromErrno(c.err, "/home/u/Music/.x/y.plist"),
                                                         DocumentFailure::Saving,
                                                         QUrl::fromLocalFile("/home/u/Music/Song.sonavel"));
        TestAlerts shown(0);
        ShellUserInterface::showError(error);
        ASSERT_EQ(shown.alerts.size(), 1);
        EXPECT_EQ(shown.alerts[0].messageText, "The document “Song” could not be saved.");
        EXPECT_EQ(shown.alerts[0].informativeText, c.informative);
        EXPECT_EQ(error.code, c.err);
    }
}
