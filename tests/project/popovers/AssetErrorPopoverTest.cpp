// The failed import's popover: its texts, set once, and the way it shows
// the file: a file manager on a bus of the test's own (dbus-run-session)
// gets the file's URL, however odd its path; without one the folder opens.

#include "InspectorTestSupport.h"

#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/popovers/AssetErrorPopoverContent.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <gtest/gtest.h>

// The thread sanitizer ends a process that starts threads after spawning
// a child (sox, dbus-run-session).
#if defined(__SANITIZE_THREAD__)
#define SKIP_WITH_CHILD_PROCESSES() GTEST_SKIP() << "spawns a child process"
#else
// Expands to an empty expression, so the line that uses it is still a valid statement with its
// semicolon and the test runs on.
#define SKIP_WITH_CHILD_PROCESSES() (void)0
#endif

namespace {

// Answers on the bus as the file manager: Qt takes the interface name from the class info and
// offers the public slots as its methods. Incoming URLs are appended, so a second call would show
// as a longer list.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList received;
public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        received += uris;
    }
};

// A folder and file name no shell or text should ever see unquoted.
const QString oddFolder = QStringLiteral("/tmp/odd \"folder\"; rm -rf x");
// The name has two dots, which lets the title show that only the last suffix is removed.
const QString oddFile = oddFolder + QStringLiteral("/Take \"1\"; echo.final.wav");

// Carries just the two details the tests check in the popover, the URL and the error's text. The
// file itself is never created.
std::shared_ptr<Asset> failedAsset()
{
    auto asset = Asset::asset();
    asset->setDetail(QStringLiteral("URL"), Asset::storedURL(QUrl::fromLocalFile(oddFile)));
    asset->setDetail(QStringLiteral("errorDescription"), QStringLiteral("The file is not audio."));
    return asset;
}

// Opens the popover through the fixture's opener. The first callback hands over the asset, and the
// second takes it away again on closing. A content of another type gives null, so callers assert
// the result.
std::shared_ptr<AssetErrorPopoverContent> open(InspectorFixture& f, const std::shared_ptr<Asset>& asset)
{
    return std::dynamic_pointer_cast<AssetErrorPopoverContent>(f.opener->open(
        QStringLiteral("AssetErrorPopoverContent"),
        [asset](ViewController& c) { static_cast<AssetErrorPopoverContent&>(c).setAsset(asset); },
        [](ViewController& c) { static_cast<AssetErrorPopoverContent&>(c).setAsset(nullptr); }));
}

}  // namespace

TEST(AssetErrorPopover, NamesTheFileAndTheErrorOnceAndEscapeCloses)
{
    InspectorFixture f;
    const auto asset = failedAsset();
    auto content = open(f, asset);
    ASSERT_TRUE(content);
    // The placeholder is replaced by the file's name without .wav; the inner .final stays.
    const QString expected = QBLLocalizedString(QStringLiteral("AssetErrorPopoverContent_title"))
                                 .replace(QStringLiteral("%@"), QStringLiteral("Take \"1\"; echo.final"));
    EXPECT_EQ(content->titleText()->text(), expected);
    EXPECT_EQ(content->messageText()->text(), "The file is not audio.");
    // Set once: later changes of the details do not reach the texts.
    asset->setDetail(QStringLiteral("errorDescription"), QStringLiteral("Changed"));
    content->update();
    EXPECT_EQ(content->messageText()->text(), "The file is not audio.");

    // No file manager on the bus: the folder opens instead.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With a file manager on the bus, the click would not fall back to the folder, so this part
    // runs only without one. The connection is tested first because the interface can be used only
    // when there is one.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value()) {
        QList<QUrl> opened;
        const auto old = AssetErrorPopoverContent::setOpenFolderHook([&](const QUrl& url) { opened.append(url); });
        content->showButton()->click();
        // The hook refers to the local list, so the former one is put back before the list goes
        // out of scope.
        AssetErrorPopoverContent::setOpenFolderHook(old);
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(oddFolder)});
    }

    QTest::keyClick(content->view(), Qt::Key_Escape);
    EXPECT_FALSE(f.popover().isShown());
    // Closing has run the second callback of open(), which clears the asset.
    EXPECT_FALSE(content->asset());
}

TEST(AssetErrorPopover, TheFileManagerOnThePrivateBusGetsTheFilesURL)
{
    SKIP_WITH_CHILD_PROCESSES();
    if (!QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")))
        GTEST_SKIP() << "dbus-run-session is not installed";
    int code = -1;
    // Starts this same program again inside a private bus. The variable tells the child test that
    // it may run, and the filter leaves out the others.
    const QByteArray out = runToolForOutput(
        QStringLiteral("/usr/bin/dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("/usr/bin/env"), QStringLiteral("SONAVEL_TEST_SESSION_BUS=1"),
         QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=AssetErrorPopoverChild.*")},
        &code);
    EXPECT_EQ(code, 0) << out.constData();
    // The fully encoded form turns a space into %20 and a quote into %22, so the URL fits on one
    // line of output.
    const QByteArray url = QUrl::fromLocalFile(oddFile).toString(QUrl::FullyEncoded).toUtf8();
    EXPECT_TRUE(out.contains("received: " + url + "\n")) << out.constData();
    // A skipped child would also exit with 0, so the count of passed tests is checked as well.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// Runs only inside the bus the test above starts.
TEST(AssetErrorPopoverChild, ShowsTheFileThroughTheFakeFileManager)
{
    // In an ordinary run the test skips itself, so the fake never claims the file manager's name
    // on the user's own bus.
    if (qgetenv("SONAVEL_TEST_SESSION_BUS") != "1")
        GTEST_SKIP();
    FakeFileManager manager;
    // A separate, named connection keeps the fake's side apart from the default session
    // connection.
    QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
    ASSERT_TRUE(serverBus.isConnected());
    // The object is registered before the service name, so a caller that finds the name also finds
    // the object behind it.
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    {
        InspectorFixture f;
        auto content = open(f, failedAsset());
        ASSERT_TRUE(content);
        int folders = 0;
        // Counts falls back to the folder; the count must stay 0 when the file manager answers.
        const auto old = AssetErrorPopoverContent::setOpenFolderHook([&](const QUrl&) { ++folders; });
        content->showButton()->click();
        EXPECT_TRUE(waitUntil([&] { return !manager.received.isEmpty(); }));
        AssetErrorPopoverContent::setOpenFolderHook(old);
        EXPECT_EQ(folders, 0);
        ASSERT_EQ(manager.received.size(), 1);
        // The parent test looks for this line in the child's output.
        std::printf("received: %s\n", qPrintable(manager.received[0]));
        std::fflush(stdout);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
}

#include "AssetErrorPopoverTest.moc"
