// 100 later starts' worth of forwarding, 100 paths each, from a second
// process: over the single-instance socket (a connection per forward, as
// each start makes), beside the same list as a D-Bus method call through a
// private dbus-daemon with QtDBus on both ends (one connection kept open for
// all calls). The second process times its own forwards; this one serves.

#include "project/shell/interface/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

// Plays both ends of the comparison from one program: run plainly it receives and reports, and
// started again with --forward-socket or --forward-dbus it sends. For each benchmark iteration the
// parent writes a "go" line to the child, keeps its own event loop turning so that the forwards
// are answered, and reads back the child's elapsed nanoseconds as the iteration's manual time.
// Each receiving side counts the lists that arrive complete, and a round is valid only if that
// count rose by exactly kForwards. The sides are built on first use and must be gone before the
// application object is.
constexpr int kForwards = 100;
constexpr int kPaths = 100;
const QString kService = QStringLiteral("org.sonavel.BenchForward");
const QString kInterface = QStringLiteral("org.sonavel.BenchForward");
const QString kObject = QStringLiteral("/forward");

QStringList payload()
{
    QStringList paths;
    for (int i = 0; i < kPaths; ++i)
        paths.append(QStringLiteral("/home/someone/Music/Sessions/Session %1/Take %2 – room mic.wav").arg(i / 10).arg(i));
    return paths;
}

// ---- the second process: on each line "go", 100 forwards, then the time
// they took in nanoseconds, or -1 when one failed.

template <typename ForwardOnce>
int serveCommands(ForwardOnce forwardOnce)
{
    // Built once, ahead of the loop, so that making the strings is not part of the measured time.
    const QStringList paths = payload();
    std::string line;
    // Ends at end of input, which is how the parent's ~Sender tells this process to finish.
    while (std::getline(std::cin, line)) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (int i = 0; i < kForwards && ok; ++i)
            ok = forwardOnce(paths);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%lld\n", ok ? static_cast<long long>(std::chrono::nanoseconds(elapsed).count()) : -1LL);
        // Standard output is a pipe here and so fully buffered; without the flush the line would
        // stay in this process while the parent waits for it in round().
        std::fflush(stdout);
    }
    return 0;
}

int forwardOverSocket(const QString& socketPath)
{
    const SingleInstance instance(socketPath);
    return serveCommands([&](const QStringList& paths) { return instance.forward(paths) == SingleInstance::Forward::Delivered; });
}

int forwardOverDBus(int argc, char** argv, const QString& address)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("client"));
    // Leaving before any command is read makes the parent's round() see a process that no longer
    // runs, and so a failed round.
    if (!bus.isConnected())
        return 1;
    return serveCommands([&](const QStringList& paths) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, QStringLiteral("forward"));
        call << paths;
        // The call blocks until the answer arrives, so each forward is a full round trip; an error
        // message or a timeout has another type and ends the round.
        return bus.call(call).type() == QDBusMessage::ReplyMessage;
    });
}

}  // namespace

// ---- this process: the receiving side

class ForwardReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sonavel.BenchForward")
public:
    int received = 0;
public slots:
    void forward(const QStringList& arguments)
    {
        // A list that arrives with any other length is not counted, which makes the whole round
        // fail instead of timing a partial delivery.
        if (arguments.size() == kPaths)
            ++received;
    }
};

namespace {

// A running second process and what this one has received from it.
class Sender {
public:
    explicit Sender(const QStringList& arguments)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(arguments);
        // The child's error text goes to this process's own stderr, which leaves its standard
        // output to the result lines that round() parses.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_process.waitForStarted();
    }
    ~Sender()
    {
        // End of input ends the child's command loop; it then has ten seconds to exit before it is
        // killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    // One round of forwards; the second process's own time of it, or none.
    std::optional<double> round(const int& received)
    {
        // A copy, because received refers to the live counter that the handlers raise while events
        // are processed below.
        const int before = received;
        m_process.write("go\n");
        // Events are processed here rather than blocking on the pipe: this process is also the
        // receiver, and the child's forwards need its event loop to be handled.
        while (!m_process.canReadLine()) {
            if (m_process.state() != QProcess::Running)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The socket's handler runs queued behind its reply.
        QCoreApplication::processEvents();
        if (received - before != kForwards)
            return std::nullopt;
        const long long ns = m_process.readLine().trimmed().toLongLong();
        if (ns < 0)
            return std::nullopt;
        // Benchmark times are given in seconds: 2,500,000 ns becomes 0.0025.
        return double(ns) * 1e-9;
    }

private:
    QProcess m_process;
};

// Member order matters: instance takes its path from folder, and sender, declared last, is
// destroyed first, so the child has ended before the socket and its folder go.
struct SocketSide {
    QTemporaryDir folder;
    SingleInstance instance{folder.path() + QStringLiteral("/sonavel")};
    int received = 0;
    std::unique_ptr<Sender> sender;

    SocketSide()
    {
        instance.listen([this](const QStringList& arguments) {
            if (arguments.size() == kPaths)
                ++received;
        });
        sender = std::make_unique<Sender>(QStringList{QStringLiteral("--forward-socket"), instance.socketPath()});
    }
};

// When any step of the set-up fails the constructor returns early and sender stays null, which
// BM_ForwardDBusCall checks before running.
struct DBusSide {
    QProcess daemon;
    QString address;
    ForwardReceiver receiver;
    std::unique_ptr<Sender> sender;

    DBusSide()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return;
        daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000))
            return;
        const QString printed = QString::fromUtf8(daemon.readLine().trimmed());
        QDBusConnection bus = QDBusConnection::connectToBus(printed, QStringLiteral("server"));
        // The object is registered before the name, so that whoever finds the service on the bus
        // also finds its object.
        if (!bus.isConnected() || !bus.registerObject(kObject, &receiver, QDBusConnection::ExportAllSlots)
            || !bus.registerService(kService))
            return;
        address = printed;
        sender = std::make_unique<Sender>(QStringList{QStringLiteral("--forward-dbus"), address});
    }
    ~DBusSide()
    {
        // Taken down in the reverse order of set-up: the child that uses the bus, then this
        // process's connection, then the daemon itself.
        sender.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
    }
};

// Made on first use, kept for every run of the benchmarks, ended before the
// application object.
std::unique_ptr<SocketSide> g_socket;
std::unique_ptr<DBusSide> g_dbus;

// Works on anything with a sender pointer and a received counter; a failed round ends the
// benchmark with an error instead of recording a time.
template <typename Side>
void runRounds(benchmark::State& state, Side& side)
{
    for (auto _ : state) {
        const auto seconds = side.sender->round(side.received);
        if (!seconds) {
            state.SkipWithError("a forward failed");
            return;
        }
        state.SetIterationTime(*seconds);
    }
    state.SetItemsProcessed(state.iterations() * kForwards);
}

void BM_ForwardInstanceSocket(benchmark::State& state)
{
    if (!g_socket)
        g_socket = std::make_unique<SocketSide>();
    runRounds(state, *g_socket);
}

void BM_ForwardDBusCall(benchmark::State& state)
{
    if (!g_dbus)
        g_dbus = std::make_unique<DBusSide>();
    if (!g_dbus->sender) {
        state.SkipWithError("dbus-daemon is not installed or did not start");
        return;
    }
    // Gives runRounds the shape it expects, since here the counter lives in the receiver; received
    // is a reference so that round() sees it change.
    struct View {
        Sender* sender;
        int& received;
    } view{g_dbus->sender.get(), g_dbus->receiver.received};
    runRounds(state, view);
}

}  // namespace

BENCHMARK(BM_ForwardInstanceSocket)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardDBusCall)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The sending roles are chosen before the benchmark library or this application object is set
    // up, as forwardOverDBus makes an application object of its own.
    if (argc == 3 && argv[1] == std::string_view("--forward-socket"))
        return forwardOverSocket(QFile::decodeName(argv[2]));
    if (argc == 3 && argv[1] == std::string_view("--forward-dbus"))
        return forwardOverDBus(argc, argv, QString::fromUtf8(argv[2]));

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_socket.reset();
    g_dbus.reset();
    return 0;
}

#include "InstanceForwardBench.moc"
