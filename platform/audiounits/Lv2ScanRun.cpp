// The helper's runs: the scan helper (sonavel-lv2-scan) spawned over a
// list of bundles, its messages read and checked, its limits (a bundle's,
// the scan's) kept, and a bundle that crashes or stalls it refused whole
// while another run goes on with the bundles left.

#include "platform/audiounits/Lv2Description.h"
#include "platform/audiounits/Lv2Internal.h"
#include "platform/audiounits/Lv2Units.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace lv2host {

PendingScans& pendingScans()
{
    static PendingScans* pending = [] {
        auto* created = new PendingScans;
        qAddPostRoutine([] {
            PendingScans& p = pendingScans();
            std::unique_lock lock(p.lock);
            p.quitting = true;
            for (pid_t helper : p.helpers)
                ::kill(helper, SIGKILL);
            p.done.wait(lock, [&p] { return p.count == 0; });
        });
        return created;
    }();
    return *pending;
}

bool quitting()
{
    PendingScans& pending = pendingScans();
    std::lock_guard lock(pending.lock);
    return pending.quitting;
}

double secondsFromEnvironment(const char* name, double fallback)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? value : fallback;
}

double bundleSecondsLimit()
{
    return secondsFromEnvironment("SONAVEL_LV2_BUNDLE_SECONDS", 30);
}

double scanSecondsLimit()
{
    return secondsFromEnvironment("SONAVEL_LV2_SCAN_SECONDS", 600);
}

}  // namespace lv2host

namespace {

using namespace lv2host;

// The helper's file: SONAVEL_LV2_SCAN_HELPER, or beside this library (the
// build's library folder, or wherever the program's libraries are
// installed).
QByteArray helperPath()
{
    const QByteArray chosen = qgetenv("SONAVEL_LV2_SCAN_HELPER");
    if (!chosen.isEmpty())
        return chosen;
    Dl_info info{};
    static const char anchor = 0;
    if (!dladdr(&anchor, &info) || !info.dli_fname)
        return "sonavel-lv2-scan";
    QByteArray path = info.dli_fname;
    const qsizetype slash = path.lastIndexOf('/');
    return (slash < 0 ? QByteArray() : path.left(slash + 1)) + "sonavel-lv2-scan";
}

using ScanClock = std::chrono::steady_clock;

// For the tests: a system without descriptors for processes' ends.
bool withoutPidfd()
{
    static const bool without = qEnvironmentVariableIsSet("SONAVEL_LV2_TEST_WITHOUT_PIDFD");
    return without;
}

ScanClock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<ScanClock::duration>(std::chrono::duration<double>(seconds));
}

QString signalName(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                        : QStringLiteral("signal %1").arg(signal);
}

QString secondsText(double seconds)
{
    return QStringLiteral("%1 s").arg(seconds, 0, 'g', 3);
}

// Signals a process raises itself when its code is at fault: the bundle
// under way did it, and will do it again.
bool isCrashSignal(int signal)
{
    return signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS || signal == SIGILL || signal == SIGFPE
        || signal == SIGSYS || signal == SIGTRAP;
}

// One run of the helper over the bundles still to check (the rest are
// only loaded, for what their data adds), and what came of it.
class HelperRun {
public:
    enum class Outcome { Finished, Died, TimedOut, OutOfTime, NotStarted, Quit, PipeClosed, Damaged, WrongHelper };

    struct Bundle {
        QString path;
        lv2description::BundleUse use = lv2description::BundleUse::Check;
    };

    // What the bundle under way had announced when the run ended.
    struct UnderWay {
        QString path;
        QList<QByteArray> uris;
        QStringList names;
    };

    Outcome run(const std::vector<Bundle>& bundles, ScanClock::time_point scanDeadline, double bundleSeconds)
    {
        m_underWay = {};
        for (const Bundle& b : bundles) {
            m_expected.insert(b.path);
            m_loadOrder.push_back(b.path);
            if (b.use == lv2description::BundleUse::Check)
                m_checkOrder.push_back(b.path);
        }
        // The list goes through a file: a command line holds a few
        // megabytes at most, and a pipe would need a writer beside the run.
        QList<QPair<QByteArray, lv2description::BundleUse>> list;
        list.reserve(qsizetype(bundles.size()));
        for (const Bundle& b : bundles)
            list.append({QFile::encodeName(b.path), b.use});
        const QByteArray listed = lv2description::bundleList(list);
        const int input = ::memfd_create("sonavel-lv2-bundles", MFD_CLOEXEC);
        if (input < 0 || !lv2description::writeAll(input, listed) || ::lseek(input, 0, SEEK_SET) != 0) {
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
            if (input >= 0)
                ::close(input);
            return Outcome::NotStarted;
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
            ::close(input);
            return Outcome::NotStarted;
        }
        const QByteArray program = helperPath();
        char* argv[] = {const_cast<char*>(program.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], lv2description::kMessageDescriptor);
        // Nothing else the program holds reaches the helper, or the
        // plug-ins it runs.
        posix_spawn_file_actions_addclosefrom_np(&actions, lv2description::kMessageDescriptor + 1);
        // Signals the program blocks or ignores (its own threads' business)
        // are the helper's defaults again.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // A process group of its own: what a plug-in signals to its group
        // (kill(0, ...)) never reaches the program.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        PendingScans& pending = pendingScans();
        pid_t pid = 0;
        int spawned = 0;
        {
            std::lock_guard lock(pending.lock);
            if (pending.quitting) {
                spawned = -1;
            } else {
                spawned = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
                if (spawned == 0)
                    pending.helpers.insert(pid);
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe[1]);
        ::close(input);
        if (spawned != 0) {
            ::close(pipe[0]);
            if (spawned < 0)
                return Outcome::Quit;
            m_failure = QStringLiteral("%1: %2").arg(QFile::decodeName(program),
                                                      QString::fromLocal8Bit(std::strerror(spawned)));
            return Outcome::NotStarted;
        }
        // The helper's end is seen through a descriptor of its own: a
        // plug-in's child may hold the pipe open long after it. Without one
        // (an old kernel, a seccomp filter, no descriptors left) it is asked
        // for at each turn.
        const int exited = withoutPidfd() ? -1 : int(::syscall(SYS_pidfd_open, pid, 0));
        ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
        Outcome outcome = Outcome::Died;
        bool alive = true;
        bool finished = false;
        bool killed = false;  // by this run, not from outside
        ScanClock::time_point bundleDeadline = ScanClock::now() + toDuration(bundleSeconds);
        const auto end = [&](Outcome why) {
            outcome = why;
            if (why == Outcome::TimedOut || why == Outcome::OutOfTime)
                m_blamed = blamedBundle(pid);
            // Its group: what its plug-ins started goes with it.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            killed = true;
        };
        while (alive && !finished) {
            const auto now = ScanClock::now();
            if (now >= scanDeadline || now >= bundleDeadline) {
                end(now >= scanDeadline ? Outcome::OutOfTime : Outcome::TimedOut);
                break;
            }
            const auto wait = std::min(scanDeadline, bundleDeadline) - now;
            pollfd fds[2] = {{pipe[0], POLLIN, 0}, {exited, POLLIN, 0}};
            const int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            const int ready = ::poll(fds, exited >= 0 ? 2 : 1, std::min(timeout, exited >= 0 ? 1000 : 100));
            if (ready < 0 && errno != EINTR) {
                end(Outcome::Died);
                break;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const bool open = readAndTake(pipe[0], scanDeadline, bundleDeadline, bundleSeconds, finished);
                if (m_damagedStream) {
                    end(Outcome::Damaged);
                    break;
                }
                if (!open && !finished) {
                    // The pipe's end with the helper still there: a plug-in
                    // closed it. Waited for briefly, as a helper that died
                    // closes it too.
                    if (!endsWithin(pid, exited, 200))
                        end(Outcome::PipeClosed);
                    alive = false;
                    break;
                }
            }
            if (exited >= 0 ? (fds[1].revents & POLLIN) != 0 : hasEnded(pid))
                alive = false;
            std::lock_guard lock(pending.lock);
            if (pending.quitting) {
                end(Outcome::Quit);
                break;
            }
        }
        if (!finished && outcome != Outcome::Damaged) {
            // What it wrote before it ended: what the pipe holds, no more (a
            // plug-in's child may still be writing).
            const int held = ::fcntl(pipe[0], F_GETPIPE_SZ);
            readAndTake(pipe[0], std::nullopt, bundleDeadline, bundleSeconds, finished, held > 0 ? held : 1 << 20);
        }
        // What it wrote before it died out of order: the bundle under way
        // wrote it, and did not crash alone.
        if (m_damagedStream && outcome == Outcome::Died)
            outcome = Outcome::Damaged;
        if (m_wrongHelper)
            outcome = Outcome::WrongHelper;
        if (finished && !m_damagedStream)
            outcome = Outcome::Finished;
        // Never a wait for a helper still running, nor for what its
        // plug-ins started; nothing it does after the last message counts.
        ::kill(-pid, SIGKILL);
        if (!hasEnded(pid)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(pending.lock);
            pending.helpers.erase(pid);
        }
        if (exited >= 0)
            ::close(exited);
        ::close(pipe[0]);
        if (outcome == Outcome::Died && WIFEXITED(status) && WEXITSTATUS(status) == lv2description::kPipeClosedStatus)
            outcome = Outcome::PipeClosed;
        if (outcome == Outcome::Died) {
            m_failure = WIFSIGNALED(status) ? signalName(WTERMSIG(status))
                                            : QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
            m_fromOutside = WIFSIGNALED(status) && !isCrashSignal(WTERMSIG(status)) && !killed;
        }
        return outcome;
    }

    // The helper's findings, bundle by bundle, in the order it read them.
    struct Found {
        QString path;
        std::vector<std::shared_ptr<PluginInfo>> plugins;
        QList<Skipped> skipped;
        QByteArray extension;  // its URI, when it defines LV2 extensions
        QList<QByteArray> uris;  // as announced
        QStringList names;
        bool damaged = false;  // a message of it did not read
    };
    std::vector<Found> takeDone() { return std::exchange(m_done, {}); }
    const UnderWay& underWay() const { return m_underWay; }
    const QString& failure() const { return m_failure; }
    // The bundle of the run whose file the helper was stuck in, where that
    // is not the bundle under way; and that file.
    const QString& blamed() const { return m_blamed; }
    const QString& readFile() const { return m_readFile; }
    // The plug-ins each bundle loaded so far declared.
    const std::map<QString, QList<QByteArray>>& held() const { return m_held; }
    // Whether the helper died of a signal that was not its own doing.
    bool diedFromOutside() const { return m_fromOutside; }

    // Takes the whole messages in `bytes` (more may follow); true once the
    // helper says it has finished. For the fuzz target: what a run reads.
    bool takeForTest(const QByteArray& bytes)
    {
        m_bytes += bytes;
        ScanClock::time_point deadline = ScanClock::now();
        return takeMessages(deadline, 1);
    }
    bool damagedStream() const { return m_damagedStream; }

private:
    // Whether the helper has ended; it is left to be reaped.
    static bool hasEnded(pid_t pid)
    {
        siginfo_t info{};
        int asked = 0;
        while ((asked = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
        }
        return asked < 0 || info.si_pid == pid;
    }

    static bool endsWithin(pid_t pid, int exited, int milliseconds)
    {
        if (exited >= 0) {
            pollfd fd{exited, POLLIN, 0};
            int ready = 0;
            while ((ready = ::poll(&fd, 1, milliseconds)) < 0 && errno == EINTR) {
            }
            return ready > 0;
        }
        const auto until = ScanClock::now() + std::chrono::milliseconds(milliseconds);
        while (!hasEnded(pid)) {
            if (ScanClock::now() >= until)
                return false;
            ::usleep(10000);
        }
        return true;
    }

    // Reads the pipe and takes each message as its bytes arrive, until the
    // pipe is empty, the run is finished or damaged, a limit (with
    // `scanDeadline`) has passed or `budget` bytes were read: a plug-in that
    // writes to the pipe as fast as it is read holds up neither the run's
    // limits nor more than one message's bytes. False at the pipe's end.
    bool readAndTake(int fd, std::optional<ScanClock::time_point> scanDeadline, ScanClock::time_point& bundleDeadline,
                     double bundleSeconds, bool& finished, qsizetype budget = 1 << 20)
    {
        constexpr qsizetype kFrame = 8 + qsizetype(lv2description::kMaxMessage);
        char buffer[65536];
        while (!finished && !m_damagedStream && budget > 0) {
            // Whole messages are taken as they come: what is held is one
            // message's beginning, at most.
            const qsizetype room = std::min({qsizetype(sizeof buffer), kFrame - m_bytes.size(), budget});
            if (room <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, size_t(room));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0;  // EAGAIN: open, nothing more now
            budget -= n;
            m_bytes.append(buffer, n);
            finished = takeMessages(bundleDeadline, bundleSeconds);
            if (scanDeadline && ScanClock::now() >= std::min(*scanDeadline, bundleDeadline))
                break;
        }
        return true;
    }

    // Takes the whole messages received; true once the helper says it has
    // finished. A message that does not read marks the bundle under way
    // damaged; one that cannot be framed (an unknown kind, a length past
    // any message) or that comes out of the run's order (a bundle's code
    // wrote it: the helper sends a run's messages in one order) damages the
    // stream, and the run ends with the bundle under way refused.
    bool takeMessages(ScanClock::time_point& bundleDeadline, double bundleSeconds)
    {
        using lv2description::Message;
        qsizetype at = 0;
        bool finished = false;
        while (!m_damagedStream && !finished && m_bytes.size() - at >= 8) {
            uint32_t head[2];
            std::memcpy(head, m_bytes.constData() + at, sizeof head);
            if (head[0] < uint32_t(Message::Loading) || head[0] > uint32_t(Message::Holds)
                || head[1] > lv2description::kMaxMessage) {
                m_damagedStream = true;
                if (!m_hello)
                    wrongHelper(QStringLiteral("it does not speak this program's scan messages"));
                break;
            }
            if (m_bytes.size() - at - 8 < qsizetype(head[1]))
                break;
            // Read in place: the bytes stay as they are until the loop ends.
            const QByteArray payload = QByteArray::fromRawData(m_bytes.constData() + at + 8, qsizetype(head[1]));
            at += 8 + qsizetype(head[1]);
            QDataStream in(payload);
            in.setVersion(QDataStream::Qt_6_0);
            const Message kind = Message(head[0]);
            // The first message says which build's helper this is.
            if (!m_hello) {
                quint32 version = 0;
                in >> version;
                if (kind != Message::Hello || in.status() != QDataStream::Ok)
                    wrongHelper(QStringLiteral("it does not speak this program's scan messages"));
                else if (version != lv2description::kProtocolVersion)
                    wrongHelper(QStringLiteral("it speaks version %1 of the scan's messages, this program version %2")
                                    .arg(version)
                                    .arg(lv2description::kProtocolVersion));
                m_hello = !m_wrongHelper;
                continue;
            }
            const auto damaged = [this] {
                if (m_current)
                    m_current->damaged = true;
                else
                    m_damagedStream = true;
            };
            const auto readPath = [&in, this](QString& path) {
                QByteArray bytes;
                in >> bytes;
                path = QFile::decodeName(bytes);
                // Only the bundles this run was given, so a stray message
                // cannot put another bundle under way.
                return in.status() == QDataStream::Ok && !bytes.isEmpty()
                    && (m_expected.isEmpty() || m_expected.contains(path));
            };
            switch (kind) {
            case Message::Hello:
                m_damagedStream = true;
                break;
            case Message::Loading: {
                QString path;
                // Each bundle of the run in turn.
                if (!readPath(path) || m_loaded
                    || (!m_expected.isEmpty() && m_loadOrder.value(m_announced) != path)) {
                    m_damagedStream = true;
                    break;
                }
                ++m_announced;
                m_underWay = {path, {}, {}};
                bundleDeadline = ScanClock::now() + toDuration(bundleSeconds);
                break;
            }
            case Message::Holds:
                if (m_loaded || m_underWay.path.isEmpty() || !lv2description::read(in, m_underWay.uris))
                    m_damagedStream = true;
                else
                    m_held[m_underWay.path] = m_underWay.uris;
                break;
            case Message::Extension: {
                QByteArray uri;
                in >> uri;
                if (in.status() != QDataStream::Ok || m_loaded || m_underWay.path.isEmpty())
                    m_damagedStream = true;
                else
                    m_extensions[m_underWay.path] = uri;
                break;
            }
            case Message::Loaded:
                // Once, when every bundle of the run has been loaded.
                if (m_loaded || (!m_expected.isEmpty() && m_announced != m_loadOrder.size())) {
                    m_damagedStream = true;
                    break;
                }
                m_loaded = true;
                m_underWay = {};
                break;
            case Message::Checking: {
                QString path;
                // Each bundle to check in turn, once the run is loaded.
                const bool inTurn = readPath(path) && (m_expected.isEmpty() || m_checkOrder.value(m_checked) == path);
                if (!inTurn || !m_loaded || m_current) {
                    m_damagedStream = true;
                    break;
                }
                ++m_checked;
                m_underWay = {path, {}, {}};
                bundleDeadline = ScanClock::now() + toDuration(bundleSeconds);
                const bool read = lv2description::read(in, m_underWay.uris);
                const auto defined = m_extensions.find(m_underWay.path);
                m_current = Found{m_underWay.path, {}, {},
                                  defined == m_extensions.end() ? QByteArray() : defined->second,
                                  m_underWay.uris, {}, false};
                m_unanswered = QSet<QByteArray>(m_underWay.uris.begin(), m_underWay.uris.end());
                if (!read)
                    damaged();
                break;
            }
            case Message::Named: {
                QStringList names;
                if (!lv2description::read(in, names) || !m_current)
                    damaged();
                else
                    m_underWay.names = m_current->names = names;
                break;
            }
            case Message::Plugin: {
                auto info = std::make_shared<PluginInfo>();
                if (!m_current || !lv2description::read(in, *info) || !in.atEnd()
                    || !m_current->uris.contains(info->uri)) {
                    damaged();
                } else {
                    m_unanswered.remove(info->uri);
                    m_current->plugins.push_back(std::move(info));
                }
                break;
            }
            case Message::Skipped: {
                Skipped s;
                if (!m_current || !lv2description::read(in, s) || !in.atEnd() || !m_current->uris.contains(s.uri)) {
                    damaged();
                } else {
                    m_unanswered.remove(s.uri);
                    m_current->skipped.append(s);
                }
                break;
            }
            case Message::Done: {
                // The bundle under way, once each of its plug-ins is answered.
                QString path;
                if (!m_current || !readPath(path) || path != m_current->path || !m_unanswered.isEmpty()) {
                    m_damagedStream = true;
                    break;
                }
                m_done.push_back(std::move(*m_current));
                m_current.reset();
                m_underWay = {};
                break;
            }
            case Message::Finished:
                // Only once every bundle of the run is done.
                if (!m_loaded || m_current || (!m_expected.isEmpty() && m_checked != m_checkOrder.size()))
                    m_damagedStream = true;
                else
                    finished = true;
                break;
            }
        }
        m_bytes.remove(0, at);
        return finished;
    }

    void wrongHelper(const QString& why)
    {
        m_wrongHelper = true;
        m_damagedStream = true;
        m_failure = QStringLiteral("the helper %1 is of another build: %2").arg(QFile::decodeName(helperPath()), why);
    }

    // The file the helper is opening or reading, as its system call under
    // /proc shows it; empty when it is in none.
    static QString fileBeingRead(pid_t pid)
    {
        QFile call(QStringLiteral("/proc/%1/syscall").arg(pid));
        if (!call.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = call.readAll().simplified().split(' ');
        bool ok = false;
        const long number = fields.value(0).toLong(&ok);
        if (!ok || fields.size() < 3)
            return {};
        const auto argument = [&fields](int i) { return fields.value(i + 1).toULongLong(nullptr, 0); };
        const auto target = [pid](const QString& name) {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
        };
        const auto opened = [&](int directory, quint64 address) {
            const QString path = pathAt(pid, address);
            if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
                return path;
            const QString base = directory == AT_FDCWD ? target(QStringLiteral("cwd"))
                                                       : target(QStringLiteral("fd/%1").arg(directory));
            return base.isEmpty() ? QString() : base + QLatin1Char('/') + path;
        };
        switch (number) {
        case SYS_read:
        case SYS_pread64:
        case SYS_readv:
        case SYS_preadv:
            return target(QStringLiteral("fd/%1").arg(argument(0)));
        case SYS_openat:
            return opened(int(argument(0)), argument(1));
        case SYS_open:
            return opened(AT_FDCWD, argument(0));
        default:
            return {};
        }
    }

    // A path in the helper's memory.
    static QString pathAt(pid_t pid, quint64 address)
    {
        const int memory = ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLatin1().constData(), O_RDONLY | O_CLOEXEC);
        if (memory < 0)
            return {};
        QByteArray path;
        char piece[256];
        while (path.size() < 4096) {
            const ssize_t n = ::pread(memory, piece, sizeof piece, off_t(address + quint64(path.size())));
            if (n <= 0)
                break;
            const char* end = static_cast<const char*>(std::memchr(piece, 0, size_t(n)));
            path.append(piece, end ? end - piece : n);
            if (end)
                break;
        }
        ::close(memory);
        return QFile::decodeName(path);
    }

    // The bundle of the run that holds what the stalled helper reads, where
    // that is not the bundle under way: lilv reading one bundle's file for
    // another's sake. Both sides are compared as the file system resolves
    // them: lilv names a file by the path it was given, through whatever
    // links the search folder or the bundle is reached by.
    QString blamedBundle(pid_t pid) const
    {
        const QString file = QFileInfo(fileBeingRead(pid)).absoluteFilePath();
        if (file.isEmpty())
            return {};
        m_readFile = file;
        // On a thread, within the key reading's limit: the file may be on
        // a mount that never answers, as the helper found.
        const auto found = readWithin<QString>(keySecondsLimit(), [file, bundles = m_loadOrder, underWay = m_underWay.path] {
            const QString resolved = resolvedPath(file);
            if (resolved.isEmpty())
                return QString();
            QString holder;
            qsizetype depth = 0;  // of the holder's folder: the innermost holds it
            for (const QString& path : bundles) {
                const QString folder = QFileInfo(path).canonicalFilePath();
                // Of two names for one folder, the bundle under way keeps it.
                if (!folder.isEmpty() && resolved.startsWith(folder + QLatin1Char('/'))
                    && (folder.size() > depth || (folder.size() == depth && path == underWay))) {
                    holder = path;
                    depth = folder.size();
                }
            }
            return holder;
        });
        const QString holder = found.value_or(QString());
        return holder == m_underWay.path ? QString() : holder;
    }

    // The file's path with every link resolved: the file's own where it is
    // there, else its folder's (a file named that does not exist).
    static QString resolvedPath(const QString& file)
    {
        const QFileInfo info(file);
        if (const QString whole = info.canonicalFilePath(); !whole.isEmpty())
            return whole;
        const QString folder = info.dir().canonicalPath();
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
    }

    QByteArray m_bytes;
    QSet<QString> m_expected;  // the bundles of the run; empty for the fuzz target's reads
    QStringList m_loadOrder;  // the order they are loaded in
    QStringList m_checkOrder;  // those of them to check, in order
    qsizetype m_announced = 0;  // loaded so far
    qsizetype m_checked = 0;  // checked so far
    QSet<QByteArray> m_unanswered;  // plug-ins of the bundle under way not yet described nor refused
    bool m_hello = false;
    bool m_loaded = false;
    bool m_wrongHelper = false;
    QString m_blamed;
    mutable QString m_readFile;
    std::map<QString, QList<QByteArray>> m_held;
    UnderWay m_underWay;
    std::optional<Found> m_current;
    std::map<QString, QByteArray> m_extensions;  // by path: bundles that define LV2 extensions, their URIs
    std::vector<Found> m_done;
    QString m_failure;
    bool m_fromOutside = false;
    bool m_damagedStream = false;
};

// A bundle refused as a whole: each plug-in it had announced, or the bundle
// by its folder when it failed before naming any.
QList<Skipped> refusedBundle(const QString& path, const QList<QByteArray>& uris, const QStringList& names,
                             const QString& reason)
{
    if (uris.isEmpty()) {
        const QString folder = QFileInfo(path).fileName();
        return {{QFile::encodeName(path), QStringLiteral("LV2: ") + folder, reason}};
    }
    QList<Skipped> skipped;
    for (qsizetype i = 0; i < uris.size(); ++i) {
        const QString name = names.value(i);
        skipped.append({uris[i], name.isEmpty() ? QStringLiteral("LV2: ") + QString::fromUtf8(uris[i]) : name, reason});
    }
    return skipped;
}

}  // namespace

namespace lv2host {

bool scanInHelper(const QStringList& paths, const QStringList& loadFirst, double bundleSeconds, double scanSeconds,
                  std::vector<BundleRecord>& records, std::map<QString, PassingFailure>& passing)
{
    const auto scanDeadline = ScanClock::now() + toDuration(scanSeconds);
    // Hashed: paths share long prefixes, which an ordered map compares again
    // at every step.
    std::unordered_map<QString, HelperRun::Found> done;
    std::unordered_map<QString, BundleRecord> refused;
    std::set<QString> dropped;  // bundles that ended a run, or were blamed, as they were loaded for their data
    std::map<QString, QByteArray> extensions;  // by path: those done that define extensions
    int helperFaults = 0;
    const auto finished = [&](const QString& path) { return done.count(path) || refused.count(path); };
    const auto refuse = [&](const QString& path, const QList<QByteArray>& uris, const QStringList& names,
                            const QString& reason, lv2description::Retry retry, const QString& kind) {
        BundleRecord record;
        record.path = path;
        record.skipped = refusedBundle(path, uris, names, reason);
        for (Skipped& s : record.skipped)
            s.retry = retry;
        refused[path] = std::move(record);
        if (!kind.isEmpty())
            passing[path] = {kind, reason};
    };
    using lv2description::BundleUse;
    // Paths `loadFirst` names are checked at their place there.
    const std::set<QString> toCheck(paths.begin(), paths.end());
    std::set<QString> inOrder;
    for (const QString& path : loadFirst)
        if (toCheck.count(path))
            inOrder.insert(path);
    for (;;) {
        // A run after another loads the bundles done for their data (the
        // presets they add to the others'), never their code again.
        std::vector<HelperRun::Bundle> bundles;
        bool remaining = false;
        const auto checkAt = [&](const QString& path) {
            if (!finished(path)) {
                bundles.push_back({path, BundleUse::Check});
                remaining = true;
            } else if (done.count(path) && !dropped.count(path)) {
                bundles.push_back({path, BundleUse::Data});
            }
        };
        for (const QString& path : loadFirst) {
            if (toCheck.count(path))
                checkAt(path);
            else if (!dropped.count(path))
                bundles.push_back({path, BundleUse::Data});
        }
        for (const QString& path : paths)
            if (!inOrder.count(path))
                checkAt(path);
        if (!remaining)
            break;
        HelperRun run;
        const HelperRun::Outcome outcome = run.run(bundles, scanDeadline, bundleSeconds);
        for (HelperRun::Found& found : run.takeDone()) {
            if (!found.extension.isEmpty())
                extensions[found.path] = found.extension;
            const QString path = found.path;
            done[path] = std::move(found);
        }
        if (outcome == HelperRun::Outcome::Finished)
            break;
        if (outcome == HelperRun::Outcome::Quit)
            return false;
        if (outcome == HelperRun::Outcome::WrongHelper) {
            qWarning().noquote() << "LV2: the plug-in scan could not run:" << run.failure();
            return false;
        }
        using lv2description::Retry;
        // Stuck in another bundle's file: that bundle is the one to blame,
        // and the one under way goes on in the next run.
        if (const QString& blamed = run.blamed(); !blamed.isEmpty()) {
            const QString reason = outcome == HelperRun::Outcome::OutOfTime
                ? QStringLiteral("the plug-in scan ran past its limit of %1 in this bundle").arg(secondsText(scanSeconds))
                : QStringLiteral("its bundle took longer than the plug-in scan's limit of %1").arg(secondsText(bundleSeconds));
            const QString read = QStringLiteral(" (reading its file %1 for another bundle)").arg(run.readFile());
            if (paths.contains(blamed) && !finished(blamed))
                refuse(blamed, run.held().count(blamed) ? run.held().at(blamed) : QList<QByteArray>(), {}, reason + read,
                       Retry::NextStart,
                       outcome == HelperRun::Outcome::OutOfTime ? QStringLiteral("scan-time") : QStringLiteral("time"));
            else
                dropped.insert(blamed);
            if (outcome != HelperRun::Outcome::OutOfTime)
                continue;
        }
        const HelperRun::UnderWay& underWay = run.underWay();
        // With no bundle under way the helper itself failed: it starts
        // again once for the rest.
        const bool outOfTime = outcome == HelperRun::Outcome::OutOfTime;
        if (outcome == HelperRun::Outcome::NotStarted || (underWay.path.isEmpty() && !outOfTime && ++helperFaults > 1)) {
            qWarning().noquote() << "LV2: the plug-in scan could not run:"
                                 << (run.failure().isEmpty() ? QStringLiteral("the helper ended before reading a bundle")
                                                             : run.failure());
            return false;
        }
        if (underWay.path.isEmpty() && !outOfTime)
            continue;
        const bool loadedAgain = !underWay.path.isEmpty()
            && (finished(underWay.path) || (loadFirst.contains(underWay.path) && !toCheck.count(underWay.path)));
        if (loadedAgain && !outOfTime) {
            dropped.insert(underWay.path);
            continue;
        }
        if (!underWay.path.isEmpty() && !loadedAgain && run.blamed().isEmpty()) {
            const auto& [path, uris, names] = underWay;
            switch (outcome) {
            case HelperRun::Outcome::Died:
                if (run.diedFromOutside())
                    refuse(path, uris, names,
                           QStringLiteral("the plug-in scan was ended from outside (%1) in this bundle").arg(run.failure()),
                           Retry::NextStart, QStringLiteral("outside"));
                else
                    refuse(path, uris, names, QStringLiteral("its bundle stopped the plug-in scan (%1)").arg(run.failure()),
                           Retry::UntilChanged, {});
                break;
            case HelperRun::Outcome::PipeClosed:
                refuse(path, uris, names, QStringLiteral("its bundle closed the plug-in scan's pipe"), Retry::NextStart,
                       QStringLiteral("pipe"));
                break;
            case HelperRun::Outcome::Damaged:
                refuse(path, uris, names, QStringLiteral("the scan gave a damaged description"), Retry::UntilChanged, {});
                break;
            case HelperRun::Outcome::TimedOut:
                refuse(path, uris, names,
                       QStringLiteral("its bundle took longer than the plug-in scan's limit of %1")
                           .arg(secondsText(bundleSeconds)),
                       Retry::NextStart, QStringLiteral("time"));
                break;
            default:
                refuse(path, uris, names,
                       QStringLiteral("the plug-in scan ran past its limit of %1 in this bundle").arg(secondsText(scanSeconds)),
                       Retry::NextStart, QStringLiteral("scan-time"));
                break;
            }
        }
        if (outOfTime) {
            // Not read, so not to blame: no strike, only read at the next
            // start.
            for (const QString& path : paths)
                if (!finished(path))
                    refuse(path, {}, {},
                           QStringLiteral("the plug-in scan ran past its limit of %1 before this bundle; it is tried "
                                          "again at the next start")
                               .arg(secondsText(scanSeconds)),
                           Retry::NextStart, {});
            break;
        }
    }
    records.clear();
    records.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        if (auto it = refused.find(path); it != refused.end()) {
            records.push_back(it->second);
            continue;
        }
        BundleRecord record;
        record.path = path;
        if (auto it = done.find(path); it != done.end()) {
            const HelperRun::Found& found = it->second;
            record.extension = found.extension;
            if (found.damaged) {
                record.skipped = refusedBundle(path, found.uris, found.names,
                                               QStringLiteral("the scan gave a damaged description"));
            } else {
                for (const auto& info : found.plugins) {
                    info->bundlePath = path;
                    record.plugins.push_back(info);
                }
                record.skipped = found.skipped;
            }
        }
        records.push_back(std::move(record));
    }
    return true;
}

}  // namespace lv2host

int Lv2Units::fuzzing::readMessages(const QByteArray& bytes)
{
    HelperRun run;
    // In pieces, as a pipe gives them.
    for (qsizetype at = 0; at < bytes.size(); at += 4096)
        run.takeForTest(bytes.mid(at, 4096));
    int plugins = 0;
    for (const auto& found : run.takeDone())
        plugins += int(found.plugins.size() + size_t(found.skipped.size()));
    return run.damagedStream() ? -1 : plugins;
}
