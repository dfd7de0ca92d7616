// One program per user: the messages later starts send, and the real
// program forwarding its files and URLs to a running instance, also after
// the first one was killed.

#include "project/shell/interface/SingleInstance.h"
#include "tests/support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ActionsTestSupport.h"

namespace {

// Puts the body's length in front of it as four big-endian bytes, so a case gets past the length
// checks and is refused for its contents. For "garbage", 7 bytes, the header is 00 00 00 07.
QByteArray frameOf(const QByteArray& body)
{
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

// The program with a runtime folder of the test's own.
ChildProcess* startProgram(const QString& runtime, const QStringList& arguments, const QString& workingDirectory = {})
{
    // The caller owns the process. XDG_RUNTIME_DIR decides which socket it finds: the tests expect
    // it at runtime + "/sonavel", so a child only meets a server from the same temporary folder.
    return new ChildProcess(QStringLiteral(SONAVEL_EXECUTABLE), arguments,
                            {"XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen", "SONAVEL_AUDIO_BACKEND=null",
                             "SONAVEL_MIDI_BACKEND=loopback"},
                            workingDirectory);
}

}  // namespace

TEST(SingleInstance, MessagesReadBackOrAreRefused)
{
    // A space, a percent escape that must come back undecoded, and letters outside ASCII.
    const QStringList arguments = {"/tmp/a b.wav", "sonavel://addAction?name=A%20B", "ünï"};
    const QByteArray frame = SingleInstanceMessage::encode(arguments);
    EXPECT_EQ(SingleInstanceMessage::decode(frame), arguments);
    // An empty list is a valid message; the "no arguments" case below differs in that its
    // dictionary lacks the key.
    EXPECT_EQ(SingleInstanceMessage::decode(SingleInstanceMessage::encode({})), QStringList());
    // Over 1 MiB is not sent.
    EXPECT_TRUE(SingleInstanceMessage::encode({QString(1 << 20, u'a')}).isEmpty());

    const QByteArray body = frame.mid(4);
    // Arrays holding zero bytes are given their size, as a plain C string would end at the first
    // zero. The header 00 10 00 01 is 1,048,577, one more than 1 << 20, and that many bytes
    // follow, so length and body agree and the frame is not merely truncated.
    struct Case {
        const char* what;
        QByteArray frame;
    } refused[] = {
        {"truncated", frame.left(frame.size() - 1)},
        {"trailing bytes", frame + "x"},
        {"short header", QByteArray("\0\0", 2)},
        {"over 1 MiB", QByteArray("\x00\x10\x00\x01", 4) + QByteArray((1 << 20) + 1, ' ')},
        {"not a property list", frameOf("garbage")},
        {"not a dictionary", frameOf("<plist version=\"1.0\"><array/></plist>")},
        {"no arguments", frameOf("<plist version=\"1.0\"><dict/></plist>")},
        {"not texts", frameOf("<plist version=\"1.0\"><dict><key>arguments</key><array><integer>1</integer></array>"
                              "</dict></plist>")},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(SingleInstanceMessage::decode(c.frame)) << c.what;
    // Index 3 is the "over 1 MiB" case, so the order of the table matters. The length itself has
    // to be refused here, before a body is looked at.
    EXPECT_FALSE(SingleInstanceMessage::bodyLength(refused[3].frame));
}

TEST(SingleInstance, ArgumentsAreAbsolutePathsAndURLs)
{
    const QString cwd = QDir::currentPath();
    // "-platform" takes its value along: otherwise "offscreen" would turn into a path below cwd. A
    // file URL becomes a decoded path, %20 to a space, while the program's own URL stays as it was
    // typed.
    EXPECT_EQ(SingleInstance::normalizedArguments({"a.wav", "-platform", "offscreen", "/x/b.aif", "sonavel://oauth?x=1",
                                                   "file:///x/c%20d.wav", "--verbose"}),
              (QStringList{cwd + "/a.wav", "/x/b.aif", "sonavel://oauth?x=1", "/x/c d.wav"}));
}

TEST(SingleInstance, LaterStartsForwardAndEndOnceHandled)
{
    QTemporaryDir runtime;
    // Kept apart from the runtime folder, so the expected path of a.wav shows that the child's
    // working directory was used. The file is never created; forwarding does not need it to exist.
    QTemporaryDir work;
    SingleInstance server(runtime.path() + "/sonavel");
    QList<QStringList> received;
    ASSERT_TRUE(server.listen([&received](const QStringList& arguments) { received.append(arguments); }));

    const QString url = "sonavel://addAction?name=A%20B&script=beep";
    std::unique_ptr<ChildProcess> second(startProgram(runtime.path(), {"a.wav", url}, work.path()));
    // The server answers on this thread, so the wait has to keep its events running until the
    // child has ended.
    ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    // Gives a second delivery of the same message time to show up before the count is compared
    // with 1.
    processEventsFor(50);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), (QStringList{QDir(work.path()).filePath("a.wav"), url}));

    // A sender that sends garbage is dropped; the server keeps serving.
    LogCapture log;
    QLocalSocket garbage;
    garbage.connectToServer(server.socketPath());
    ASSERT_TRUE(garbage.waitForConnected(5000));
    // A header announcing 2,147,483,647 bytes, with none following: the server has to refuse it
    // from the header alone instead of waiting for the body.
    garbage.write(QByteArray("\x7f\xff\xff\xff", 4));
    garbage.flush();
    EXPECT_TRUE(waitUntil([&] { return log.contains("oversized or malformed"); }));
    // The sender blocks: on a thread of its own, while this one serves.
    std::atomic<int> result{-1};
    std::thread sender([&] { result = int(SingleInstance(server.socketPath()).forward({"/b.wav"})); });
    // Two lists are the one from the child and /b.wav, so the garbage added none. A result of -1
    // means that forward has not returned yet.
    EXPECT_TRUE(waitUntil([&] { return result >= 0 && received.size() == 2; }));
    sender.join();
    EXPECT_EQ(result, int(SingleInstance::Forward::Delivered));
}

TEST(SingleInstance, TheSocketIsTheUsersAloneAndGoesWithItsServer)
{
    QTemporaryDir runtime;
    const QString socket = runtime.path() + "/sonavel";
    // Whatever a dead program left there is replaced.
    QFile stale(socket);
    // A plain file occupies the path, so listen succeeds only if it clears the way first.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    {
        SingleInstance server(socket);
        ASSERT_TRUE(server.listen([](const QStringList&) {}));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask drops the file type bits and leaves the permissions: everything for the owner,
        // nothing for group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        // Sockets are listed only with QDir::System. The exact match also rules out other visible
        // entries beside the socket, such as a sonavel.lock.
        EXPECT_EQ(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList{"sonavel"});
    }
    EXPECT_FALSE(QFile::exists(socket));
    EXPECT_EQ(SingleInstance(socket).forward({}), SingleInstance::Forward::NoInstance);
}

TEST(SingleInstance, AfterAKilledFirstInstanceTheNextOneServes)
{
    QTemporaryDir runtime;
    const QString socket = runtime.path() + "/sonavel";
    std::unique_ptr<ChildProcess> first(startProgram(runtime.path(), {}));
    // Also ends when the child dies early, so that the next check reports it at once instead of
    // after the full wait.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket) || first->state() == QProcess::NotRunning; }));
    ASSERT_EQ(first->state(), QProcess::Running);
    first->kill();  // SIGKILL: the socket file stays
    ASSERT_TRUE(first->waitForFinished(20000));
    // Without the leftover file the rest would only test a start in an empty folder.
    ASSERT_TRUE(QFile::exists(socket));

    SingleInstance next(socket);
    // Asks before listening: the file exists but nobody answers, which has to count as no
    // instance. The same object then takes over the path.
    EXPECT_EQ(next.forward({}), SingleInstance::Forward::NoInstance);
    QList<QStringList> received;
    ASSERT_TRUE(next.listen([&received](const QStringList& arguments) { received.append(arguments); }));
    std::unique_ptr<ChildProcess> later(startProgram(runtime.path(), {"/x/later.wav"}));
    ASSERT_TRUE(waitUntil([&] { return later->state() == QProcess::NotRunning; }));
    EXPECT_EQ(later->exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.first(), QStringList{"/x/later.wav"});
}

// The start-up lock keeps a second start out until the first lets it go, and
// taking it writes nothing that would be synced to the disk.
TEST(SingleInstance, TheStartUpLockExcludesAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sonavel"));
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
    // Whether another start could take the lock now.
    const auto free = [&] {
        // A flock lock belongs to the open file, not the process, so a fresh open competes with
        // the lock held here as another program would. Closing the descriptor gives up a lock the
        // probe got, so probing leaves nothing locked.
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return taken;
    };
    SingleInstance first(path);
    first.lock();
    EXPECT_FALSE(free());
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".lock")).size(), 0);
    first.release();
    EXPECT_TRUE(free());
    {
        // Never released by hand: the destructor has to let the lock go at the end of the block.
        SingleInstance second(path);
        second.lock();
        EXPECT_FALSE(free());
    }
    EXPECT_TRUE(free());
}
