/*
 * Turns SIGTERM, SIGHUP and SIGINT into ordinary callbacks on the event loop. The handler puts one
 * byte into a process-wide socket pair; a notifier on the other end wakes readSignals, which
 * passes each number on. The pair must exist before the handlers go in and must outlast them at
 * teardown.
 */
#include "project/shell/interface/SessionSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSessionSignals = {SIGTERM, SIGHUP, SIGINT};

// One pair for the process: a handler can reach nothing else.
int s_pair[2] = {-1, -1};
// Same index as kSessionSignals: the constructor fills it, the destructor puts the entries back.
struct sigaction s_previous[kSessionSignals.size()];

void handleSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Async-signal-safe; a full buffer drops the byte, and the quit it asks
    // for is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(s_pair[0], &number, 1);
    // The signal may land between a failed call and its errno check, so write must leave no mark
    // there.
    errno = saved;
}

}  // namespace

SessionSignals::SessionSignals(std::function<void(int)> received, QObject* parent)
    : QObject(parent), m_received(std::move(received))
{
    // A second instance stays uninstalled, so its destructor leaves the first one's pair and
    // handlers alone.
    if (s_pair[0] >= 0) {
        qWarning("session signals are already handed to the event loop");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_pair) != 0) {
        qWarning("no socket pair for the session signals: %s", std::strerror(errno));
        s_pair[0] = s_pair[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(s_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSessionSignals.size(); ++i)
        ::sigaction(kSessionSignals[i], &action, &s_previous[i]);
    m_installed = true;
}

SessionSignals::~SessionSignals()
{
    if (!m_installed)
        return;
    // Handlers go first: a signal arriving after the close would write to a dead or reused
    // descriptor.
    for (std::size_t i = 0; i < kSessionSignals.size(); ++i)
        ::sigaction(kSessionSignals[i], &s_previous[i], nullptr);
    delete m_notifier;
    ::close(s_pair[0]);
    ::close(s_pair[1]);
    s_pair[0] = s_pair[1] = -1;
}

void SessionSignals::readSignals()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    // The socket does not block, so a drained pair ends the loop with -1; 20 waiting bytes take
    // reads of 16 and 4.
    while ((count = ::read(s_pair[1], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (m_received)
                m_received(numbers[i]);
}
