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

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace TestProcessDetail {

// Starts `program` (a path) with the child's standard input, output and
// error on the given descriptors, or the test's own where one is -1.
inline pid_t start(const QString& program, const QStringList& arguments, int in, int out, int err)
{
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if ((in >= 0 && ::dup2(in, 0) < 0) || (out >= 0 && ::dup2(out, 1) < 0) || (err >= 0 && ::dup2(err, 2) < 0))
            ::_exit(127);
        ::execv(argv[0], argv.data());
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
