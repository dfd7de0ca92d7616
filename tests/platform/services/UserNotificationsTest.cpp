// Notifications reach a notification server on a bus of the test's own
// (dbus-run-session), never the user's session bus.

#include "platform/services/UserNotifications.h"

#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QObject>

#include <gtest/gtest.h>

namespace {

// Checks delivery twice: in this process through a recording hook with no bus behind it, and for
// real by starting this program again under dbus-run-session. There an environment variable lets
// the child test run; it registers this object as the desktop's notification service, delivers one
// notification and prints what arrived. The parent then searches the child's output for that line.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received;
public slots:
    // Qt matches an incoming call to a slot by its argument types, so unused parameters must stay.
    // Appending before counting makes the first id 1; the notification protocol does not allow 0.
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(appName);
        Q_UNUSED(replacesId);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        received.append(summary + QLatin1Char('|') + body);
        return uint(received.size());
    }
};

}  // namespace

TEST(UserNotifications, HookRecordsEveryNotificationAndWithoutABusNothingFails)
{
    QList<UserNotification> recorded;
    const auto old = UserNotifications::setRecordingHook([&](const UserNotification& n) { recorded.append(n); });
    // A connection name that was never opened stands for no bus.
    const QString oldName = UserNotifications::setConnectionName(QStringLiteral("sonavel-no-such-bus"));
    UserNotifications::deliver({QStringLiteral("Title"), QStringLiteral("Sub"), QStringLiteral("Text")});
    // Both settings go back before the ASSERT, which may return early: the hook refers to the
    // local list.
    UserNotifications::setConnectionName(oldName);
    UserNotifications::setRecordingHook(old);
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].title, "Title");
    EXPECT_EQ(recorded[0].informativeText, "Text");
}

TEST(UserNotifications, OneNotificationReachesAServerOnAPrivateSessionBus)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")))
        GTEST_SKIP() << "dbus-run-session is not installed";
    const QString self = QCoreApplication::applicationFilePath();
    int code = -1;
    const QByteArray out = runToolForOutput(
        QStringLiteral("/usr/bin/dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("/usr/bin/env"), QStringLiteral("SONAVEL_TEST_SESSION_BUS=1"), self,
         QStringLiteral("--gtest_filter=UserNotificationsChild.*")},
        &code);
    EXPECT_EQ(code, 0) << out.constData();
    // The title arrives as the summary, and the subtitle and text as the body's two lines. A child
    // that skipped would exit with 0 but print no such line.
    EXPECT_TRUE(out.contains("received: Done|Asset 1\nIt failed")) << out.constData();
}

// Runs only inside the bus the test above starts.
TEST(UserNotificationsChild, DeliverToFakeServer)
{
    if (qgetenv("SONAVEL_TEST_SESSION_BUS") != "1")
        GTEST_SKIP();
    FakeNotificationServer server;
    QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
    ASSERT_TRUE(serverBus.isConnected());
    // The object is in place before the name is claimed, so a caller that finds the service also
    // finds its object.
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    UserNotifications::deliver({QStringLiteral("Done"), QStringLiteral("Asset 1"), QStringLiteral("It failed")});
    const QDeadlineTimer deadline(20000);
    // The slot is called from this thread's event loop, so waiting has to process events; after 20
    // seconds the check below fails instead of hanging.
    while (server.received.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(server.received.size(), 1);
    std::printf("received: %s\n", qPrintable(server.received[0]));
    std::fflush(stdout);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
}

#include "UserNotificationsTest.moc"
