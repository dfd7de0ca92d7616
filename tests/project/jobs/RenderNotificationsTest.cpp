// The desktop notifications a render's end sends, as a notification server
// on a private session bus receives them: one for a success and one for a
// failure, none for a cancelled render.

#include "project/document/OfflineJobs.h"
#include "project/jobs/Render.h"

#include "tests/project/document_commands/CommandsTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// The class info sets the interface name under which Qt exports the slot; without it, calls
// addressed to the notification interface would not match this object.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received;
public slots:
    // Qt picks the slot by its argument types, so all eight have to stay as the notification
    // protocol orders them, though only the summary is used. The returned id is the list's size
    // after appending: it starts at 1, as 0 is no valid id.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&, const QStringList&,
                const QVariantMap&, int)
    {
        received.append(summary);
        return uint(received.size());
    }
};

// Stands in for a real render: it builds no graph and writes nothing, and its end is decided by
// the two public members set before it runs.
class EndingRenderJob : public RenderJob {
public:
    QBL_CLASS(EndingRenderJob)
    QBLErrorRef failure;
    bool cancelWhileRunning = false;
    void prepare(const std::shared_ptr<Workspace>&, const QVariantMap&) override {}
    QString filename() const override { return QStringLiteral("0F6C2F4E-7B1A-4C55-9E2D-3A8B1C9D0E11"); }
    QList<QUrl> resultURLs() const override { return {}; }
    QBLErrorRef error() const override { return failure; }
    QBLErrorRef cueSheetError() const override { return {}; }

protected:
    void main() override
    {
        // The job cancels itself from inside its run and then also carries an error. Such an end
        // looks like a failure unless the cancellation is looked at too.
        if (cancelWhileRunning) {
            cancel();
            failure = QBLCocoaError::errorWithCode(3072, QStringLiteral("Writing an audio file"));
        }
    }
};

}  // namespace

TEST(RenderNotifications, ASessionBusServerCountsWhatTheEndsSend)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")))
        GTEST_SKIP() << "dbus-run-session is not installed";
    int code = -1;
    // The test program starts itself again inside a private bus. The filter limits that run to the
    // child test, and the variable tells the child that it may go ahead.
    const QByteArray out = runToolForOutput(
        QStringLiteral("/usr/bin/dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("/usr/bin/env"), QStringLiteral("SONAVEL_TEST_SESSION_BUS=1"),
         QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=RenderNotificationsChild.*")},
        &code);
    EXPECT_EQ(code, 0) << out.constData();
    // The closing newline is part of the match, so a third notification after these two would fail
    // it.
    EXPECT_TRUE(out.contains("notified: Render Finished|Render Failed\n")) << out.constData();
}

// Runs only inside the bus the test above starts.
TEST(RenderNotificationsChild, EndsOfEachKind)
{
    // In an ordinary run of all tests this would try to take the notification name on the user's
    // own session bus.
    if (qgetenv("SONAVEL_TEST_SESSION_BUS") != "1")
        GTEST_SKIP();
    NotificationServer server;
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    // The object is registered before the name, so a caller that finds the service also finds the
    // object.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    // Success comes before Failure because the parent test expects the summaries in that order.
    enum Kind { Success, Failure, CancelledBefore, CancelledWhileRunning };
    for (Kind kind : {Success, Failure, CancelledBefore, CancelledWhileRunning}) {
        OpenDocument open;
        auto record = Render::render();
        record->setName(QStringLiteral("Album"));
        open.workspace().insertRecords(WorkspaceRecord::Kind::Render, {record}, IndexSet(0));
        auto job = std::make_shared<EndingRenderJob>();
        if (kind == Failure)
            job->failure = QBLError::errorWithCode(4, QStringLiteral("Rendering"));
        job->cancelWhileRunning = kind == CancelledWhileRunning;
        record->setOperation(job);
        if (kind == CancelledBefore)
            job->cancel();
        open.document->addOperation(job);
        ASSERT_TRUE(pumpUntil([&] { return !record->isBusy(); }));
    }
    // Notify calls are not awaited: let the last ones arrive.
    const QDeadlineTimer deadline(20000);
    while (server.received.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Two arrivals end the loop above, so this extra pass gives an unwanted third one the chance
    // to be counted.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    std::printf("notified: %s\n", qPrintable(server.received.join(u'|')));
    std::fflush(stdout);
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

#include "RenderNotificationsTest.moc"
