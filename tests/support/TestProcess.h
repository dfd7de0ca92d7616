#pragma once

// Runs a reference tool from a test. Through fork and exec rather than
// QProcess: the thread sanitizer cannot follow how Qt starts a child, and
// reports races that are not there in every threaded test after it.

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

extern char** environ;

namespace TestProcessDetail {

inline std::vector<char*> pointers(std::vector<QByteArray>& words)
{
    std::vector<char*> list;
    for (QByteArray& word : words)
        list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

// Starts `program` (a path) with the child's standard input, output and
// error on the given descriptors, or the test's own where one is -1; in
// `directory` when one is given, and with `environment` ("NAME=value") in
// place of the test's own when it is not empty.
inline pid_t start(const QString& program, const QStringList& arguments, int in, int out, int err,
                   const QStringList& environment = {}, const QString& directory = {})
{
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv = pointers(words);
    std::vector<QByteArray> variables;
    for (const QString& variable : environment)
        variables.push_back(variable.toLocal8Bit());
    std::vector<char*> envp = pointers(variables);
    const QByteArray folder = QFile::encodeName(directory);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if ((in >= 0 && ::dup2(in, 0) < 0) || (out >= 0 && ::dup2(out, 1) < 0) || (err >= 0 && ::dup2(err, 2) < 0))
            ::_exit(127);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), environment.isEmpty() ? environ : envp.data());
        ::_exit(127);
    }
    return pid;
}

// The exit code; -1 when the tool did not exit normally.
inline int wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace TestProcessDetail

// The tool's exit code; -1 when it could not start or did not exit normally.
inline int runTool(const QString& program, const QStringList& arguments)
{
    const pid_t pid = TestProcessDetail::start(program, arguments, -1, -1, -1);
    return pid < 0 ? -1 : TestProcessDetail::wait(pid);
}

// The tool's standard output, found on PATH when `program` is a bare name;
// `input` is its standard input (empty when none is given) and its standard
// error is dropped, or joins the output with `withErrors`. *exitCode as
// runTool gives it.
inline QByteArray runToolForOutput(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
                                   const QByteArray& input = {}, bool withErrors = false)
{
    int code = -1;
    QByteArray output;
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    // The input goes through a file, so a tool that writes before it has
    // read everything never waits on a full pipe.
    QTemporaryFile inputFile;
    const bool inputReady = inputFile.open() && inputFile.write(input) == input.size() && inputFile.flush();
    const int in = inputReady ? ::open(QFile::encodeName(inputFile.fileName()).constData(), O_RDONLY | O_CLOEXEC) : -1;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fds[2] = {-1, -1};
    if (!path.isEmpty() && in >= 0 && null >= 0 && ::pipe2(fds, O_CLOEXEC) == 0) {
        const pid_t pid = TestProcessDetail::start(path, arguments, in, fds[1], withErrors ? fds[1] : null);
        ::close(fds[1]);
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fds[0], block, sizeof block);
            if (n > 0)
                output.append(block, qsizetype(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(fds[0]);
        if (pid >= 0)
            code = TestProcessDetail::wait(pid);
    }
    if (in >= 0)
        ::close(in);
    if (null >= 0)
        ::close(null);
    if (exitCode)
        *exitCode = code;
    return output;
}

// A child that runs beside the test, started like runTool's; answers the
// few questions the tests ask of a QProcess, with its enumerations.
class ChildProcess {
public:
    // `environment` adds to or replaces the test's own variables; `program`
    // is found on PATH when it is a bare name. With `piped`, the child's
    // standard input and output are pipes the test writes and reads.
    ChildProcess(const QString& program, const QStringList& arguments, const QStringList& environment = {},
                 const QString& directory = {}, bool piped = false)
    {
        QStringList variables = QProcessEnvironment::systemEnvironment().toStringList();
        for (const QString& variable : environment) {
            const QString name = variable.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
            variables.removeIf([&](const QString& v) { return v.startsWith(name); });
            variables.append(variable);
        }
        const QString path =
            program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
        int input[2] = {-1, -1}, output[2] = {-1, -1};
        if (piped && (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0))
            return;
        m_pid = TestProcessDetail::start(path, arguments, input[0], output[1], -1, variables, directory);
        if (piped) {
            ::close(input[0]);
            ::close(output[1]);
            m_in = input[1];
            m_out = output[0];
        }
    }
    ~ChildProcess()
    {
        closeWriteChannel();
        if (m_out >= 0)
            ::close(m_out);
        if (state() == QProcess::Running) {
            ::kill(m_pid, SIGKILL);
            waitForFinished(-1);
        }
    }

    bool write(const QByteArray& bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = m_in < 0 ? -1 : ::write(m_in, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    void closeWriteChannel()
    {
        if (m_in >= 0)
            ::close(std::exchange(m_in, -1));
    }
    // Reads the child's output until it holds `text`; false at its end or
    // once `milliseconds` have passed.
    bool waitForOutput(const QByteArray& text, int milliseconds = 30000)
    {
        for (int waited = 0; !m_output.contains(text); waited += 10) {
            if (waited >= milliseconds || !readSome(10))
                return false;
        }
        return true;
    }
    // Everything the child writes until it closes its output.
    QByteArray readAllOutput()
    {
        while (readSome(-1)) {
        }
        return std::exchange(m_output, {});
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t processId() const { return m_pid; }
    QProcess::ProcessState state() { return reap(WNOHANG) ? QProcess::NotRunning : QProcess::Running; }
    // Waits up to `milliseconds` (forever when negative) for the child to end.
    bool waitForFinished(int milliseconds = 30000)
    {
        if (milliseconds < 0)
            return reap(0);
        for (int waited = 0; !reap(WNOHANG); waited += 10) {
            if (waited >= milliseconds)
                return false;
            ::usleep(10000);
        }
        return true;
    }
    QProcess::ExitStatus exitStatus() const
    {
        return m_ended && WIFEXITED(m_status) ? QProcess::NormalExit : QProcess::CrashExit;
    }
    int exitCode() const { return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    void terminate() { signal(SIGTERM); }
    void kill() { signal(SIGKILL); }

private:
    // False at the end of the output (or with no pipe).
    bool readSome(int milliseconds)
    {
        if (m_out < 0)
            return false;
        pollfd ready{m_out, POLLIN, 0};
        const int r = ::poll(&ready, 1, milliseconds);
        if (r == 0)
            return true;
        if (r < 0)
            return errno == EINTR;
        char block[65536];
        const ssize_t n = ::read(m_out, block, sizeof block);
        if (n > 0)
            m_output.append(block, qsizetype(n));
        return n > 0 || (n < 0 && errno == EINTR);
    }
    void signal(int number)
    {
        if (state() == QProcess::Running)
            ::kill(m_pid, number);
    }
    // True once the child has ended (or never started).
    bool reap(int options)
    {
        if (m_ended || m_pid <= 0)
            return true;
        for (;;) {
            const pid_t r = ::waitpid(m_pid, &m_status, options);
            if (r == m_pid)
                return m_ended = true;
            if (r == 0)
                return false;
            if (errno != EINTR)
                return m_ended = true;
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_output;
    int m_status = 0;
    bool m_ended = false;
};
