/*
 * Passes a later start's arguments to the program already running, over a Unix stream socket. The
 * caller takes lock(), tries forward(), and goes on to listen() when that finds no instance; the
 * lock has to span both calls, because listen() removes whatever lies at the socket path without
 * asking whether it answers. On the serving side accept() gives each incoming socket to a
 * Connection, which gathers one frame, checks it, replies and queues the handler. Both sides share
 * the frame format of SingleInstanceMessage, so encode() and decode() must change together.
 */
#include "project/shell/interface/SingleInstance.h"

#include "platform/foundation/PropertyList.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kReply = 'K';
constexpr int kConnectionTimeout = 10000;  // ms a sender may take to send its message
constexpr int kReplyTimeout = 60000;       // ms the running program may take to answer
constexpr int kListenBacklog = 50;

bool toAddress(const QByteArray& path, sockaddr_un& address)
{
    // Cleared first, so the copied path is followed by a zero byte without writing one.
    address = {};
    address.sun_family = AF_UNIX;
    // Equal is too long as well, as the ending zero needs a byte: with the 108 bytes Linux has
    // here, a path of 107 fits and one of 108 is refused.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Reads errno, so it has to run before another system call can overwrite the failure it describes.
QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

// ---- messages

QByteArray SingleInstanceMessage::encode(const QStringList& arguments)
{
    const QByteArray body = PropertyList::write(QVariantMap{{QStringLiteral("arguments"), arguments}});
    // An empty body means the list could not be written; it gives an empty frame just as an
    // oversized one does, and forward() tests for that alone.
    if (body.isEmpty() || body.size() > kMaximumBody)
        return {};
    // The length counts the body without these four bytes: a body of 300 bytes is preceded by 00
    // 00 01 2C and makes a frame of 304.
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

std::optional<qsizetype> SingleInstanceMessage::bodyLength(QByteArrayView frame)
{
    // Too few bytes and too great a length give the same answer, so a caller that must tell them
    // apart checks the size first, as Connection::take() does.
    if (frame.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(frame.data());
    if (length > quint32(kMaximumBody))
        return std::nullopt;
    return qsizetype(length);
}

std::optional<QStringList> SingleInstanceMessage::decode(QByteArrayView frame)
{
    const auto length = bodyLength(frame);
    // The frame must match its length exactly: a header saying 300 needs 304 bytes, and both 303
    // and 305 are refused.
    if (!length || frame.size() != 4 + *length)
        return std::nullopt;
    const QVariant root = PropertyList::read(frame.sliced(4).toByteArray());
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant list = root.toMap().value(QStringLiteral("arguments"));
    if (list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList arguments;
    // One item that is not text rejects the whole message, so the handler never gets a partial
    // list.
    for (const QVariant& item : list.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        arguments.append(item.toString());
    }
    return arguments;
}

// ---- the instance

QString SingleInstance::defaultSocketPath()
{
    // $XDG_RUNTIME_DIR when it is usable; Qt makes a private folder else.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/sonavel");
}

SingleInstance::SingleInstance(const QString& socketPath) : m_socketPath(socketPath)
{
    // lock() and listen() both create files beside the socket path, which fails when the folder is
    // missing.
    QDir().mkpath(QFileInfo(socketPath).path());
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock, so a start waiting in lock() no longer finds it once it is
    // let through.
    close();
    release();
}

void SingleInstance::close()
{
    // Without a listener the file at the path is not this object's: it may be the socket of the
    // running program that forward() has just reached, and must stay.
    if (m_listener < 0)
        return;
    // The notifier must go before its descriptor is closed, or the event loop would go on watching
    // a number the system may hand out again.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listener);
    m_listener = -1;
    // Later starts find no socket rather than one nobody answers on.
    QFile::remove(m_socketPath);
}

// Treats the first entry like the others, so the program's own name has to be left out by the
// caller or it would be sent as a file.
QStringList SingleInstance::normalizedArguments(const QStringList& arguments)
{
    // Qt's own options that take a value.
    static const QStringList withValue = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-style",
                                          "-stylesheet", "-display", "-geometry", "-title", "-session", "-name",
                                          "-qwindowgeometry", "-qwindowtitle", "-qwindowicon"};
    QStringList normalized;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(u'-')) {
            // The second test covers the spelling with two dashes. For "--style fusion a.txt" both
            // "--style" and "fusion" are skipped and only the file is left; "-style=fusion"
            // matches neither form and drops just itself.
            if (withValue.contains(argument) || withValue.contains(argument.mid(1)))
                ++i;
            continue;
        }
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1String("sonavel:"), Qt::CaseInsensitive)) {
            normalized.append(argument);
            continue;
        }
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (url.isLocalFile())
                normalized.append(url.toLocalFile());
            continue;
        }
        // Resolved here, against this process's working directory, since the running program may
        // have been started in another one.
        normalized.append(QFileInfo(argument).absoluteFilePath());
    }
    return normalized;
}

void SingleInstance::lock()
{
    if (m_lockFile >= 0)
        return;
    // An advisory lock on a file that stays: the system lets it go when a
    // start that holds it dies, and taking it writes nothing (a lock file
    // with contents is synced to the disk, at every start).
    const QByteArray path = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    // O_CLOEXEC matters for the lock: flock belongs to the open file, so a child process
    // inheriting the descriptor would keep it held after release().
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qWarning().noquote() << "cannot lock" << QFile::decodeName(path) << systemError("open");
        return;
    }
    // Blocks until the other start lets go; a signal only restarts the wait. On any other error
    // m_lockFile stays -1 and the start goes on without the lock.
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            qWarning().noquote() << "cannot lock" << QFile::decodeName(path) << systemError("flock");
            ::close(fd);
            return;
        }
    m_lockFile = fd;
}

void SingleInstance::release()
{
    if (m_lockFile < 0)
        return;
    ::close(m_lockFile);
    // Closing the descriptor has dropped the lock; -1 lets lock() take it again and makes a second
    // release() do nothing.
    m_lockFile = -1;
}

// NoInstance means that nothing accepted the connection, so the caller may serve itself. Failed
// covers what goes wrong before connecting and what goes wrong after it, where a program is there
// but did not confirm the message.
SingleInstance::Forward SingleInstance::forward(const QStringList& arguments) const
{
    sockaddr_un address;
    if (!toAddress(QFile::encodeName(m_socketPath), address))
        return Forward::Failed;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Forward::Failed;
    // Each return after this point goes through here, so the descriptor is closed once on every
    // path.
    const auto done = [fd](Forward result) {
        ::close(fd);
        return result;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return done(Forward::NoInstance);  // none there, or a socket left by a program that died
    const QByteArray frame = SingleInstanceMessage::encode(arguments);
    if (frame.isEmpty()) {
        qWarning("the arguments are too long to hand to the running Sonavel");
        return done(Forward::Failed);
    }
    // A stream socket may take only part of the frame: if 100 of 304 bytes go out, the next call
    // sends the 204 from offset 100. MSG_NOSIGNAL turns a vanished receiver into an error instead
    // of a SIGPIPE that would end this process.
    for (qsizetype sent = 0; sent < frame.size();) {
        const ssize_t n = ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done(Forward::Failed);
        sent += n;
    }
    pollfd poller{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&poller, 1, kReplyTimeout);
    while (ready < 0 && errno == EINTR);
    char reply = 0;
    // A receiver that drops the message closes without replying; poll then reports the socket as
    // readable, recv gives 0, and the result is Failed.
    if (ready != 1 || ::recv(fd, &reply, 1, 0) != 1 || reply != kReply)
        return done(Forward::Failed);
    return done(Forward::Delivered);
}

bool SingleInstance::listen(std::function<void(const QStringList&)> handler)
{
    // Stored before the check, so a second call while serving just replaces the handler.
    m_handler = std::move(handler);
    if (m_listener >= 0)
        return true;
    // Only reached when nobody answered on the socket: what is there is left
    // by a program that died.
    if (QFile::exists(m_socketPath))
        QFile::remove(m_socketPath);
    const auto fail = [this](const QString& why) {
        qWarning().noquote() << "cannot serve later starts at" << m_socketPath << why;
        return false;
    };
    // Bound in a fresh folder beside it, made the user's alone and then moved
    // into place, so the socket never exists with wider access.
    const QByteArray path = QFile::encodeName(m_socketPath);
    // mkdtemp replaces the six X in place and makes the folder with mode 0700. Being a sibling of
    // the socket, it is on the same file system, which rename needs.
    QByteArray folder = path + "XXXXXX";
    if (!::mkdtemp(folder.data()))
        return fail(systemError("mkdtemp"));
    const QByteArray bound = folder + "/s";
    sockaddr_un address;
    sockaddr_un target;
    // The temporary path is 8 bytes longer than the final one, six letters and "/s", so it sets
    // the limit: where sun_path has 108 bytes, the socket path may have at most 99.
    if (!toAddress(bound, address) || !toAddress(path, target)) {
        ::rmdir(folder.constData());
        return fail(QStringLiteral("the socket path is too long"));
    }
    // Non-blocking, because accept() calls accept4 until it fails; on a blocking socket the last
    // call would hang the event loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The chain stops at the first step that fails and keeps its error text. The socket already
    // listens when rename makes it visible, so a start that finds it there can connect.
    QString failure;
    if (fd < 0)
        failure = systemError("socket");
    else if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        failure = systemError("bind");
    else if (::listen(fd, kListenBacklog) != 0)
        failure = systemError("listen");
    else if (::chmod(bound.constData(), S_IRWXU) != 0)
        failure = systemError("chmod");
    else if (::rename(bound.constData(), path.constData()) != 0)
        failure = systemError("rename");
    // The text was made before this clean-up, whose own calls may change errno. As rename is the
    // last step, after a failure the socket can only lie in the temporary folder.
    if (!failure.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(bound.constData());
        ::rmdir(folder.constData());
        return fail(failure);
    }
    ::rmdir(folder.constData());
    // Set only once the socket is in place, as close() takes a valid m_listener as leave to delete
    // the file at the path.
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

namespace {

// One later start's connection: what it has sent so far, and the time it has
// left to send the rest. Deletes itself (closing the socket) once done.
class Connection : public QObject {
public:
    // The object owns the descriptor from here on. As a child of the SingleInstance it is also
    // destroyed with it when a message is still unfinished.
    Connection(int fd, QObject* parent, std::function<void(const QStringList&)> deliver)
        : QObject(parent), m_fd(fd), m_deliver(std::move(deliver)), m_notifier(fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Connection::read);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            qWarning("a later start sent no whole message: dropped");
            finish();
        });
        // Started once and not extended by arriving data, so the limit is for the whole message
        // and a sender that trickles bytes cannot hold the connection open.
        m_timer.start(kConnectionTimeout);
    }
    ~Connection() override
    {
        // Members are destroyed after this body, so the notifier still exists when the descriptor
        // is closed and has to stop watching it first.
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

private:
    void read()
    {
        bool closed = false;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_buffer.append(chunk, qsizetype(n));
                // Stops a sender that never ends. The largest valid frame is 4 + 1048576 bytes;
                // beyond that take() refuses the buffer whatever length it announces.
                if (m_buffer.size() > 4 + SingleInstanceMessage::kMaximumBody)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the sender closed its end. EAGAIN only means that nothing more is there
            // yet, and the notifier will call again; errno is looked at only when n is negative.
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        // take() comes first, so a message whose sender closed right after sending it is still
        // delivered.
        if (take() || closed)
            finish();
    }

    // Whether the connection is done with: a whole message answered, or
    // something that is not one.
    bool take()
    {
        // Checked before bodyLength(), so that a header still arriving is waited for and not
        // reported as malformed.
        if (m_buffer.size() < 4)
            return false;
        const auto length = SingleInstanceMessage::bodyLength(m_buffer);
        // A connection carries one message, so bytes beyond its end make it invalid: with a length
        // of 300, a buffer of 305 is dropped while one of 200 waits for the rest.
        if (!length || m_buffer.size() > 4 + *length) {
            qWarning("a later start sent an oversized or malformed message: dropped");
            return true;
        }
        if (m_buffer.size() < 4 + *length)
            return false;
        const auto arguments = SingleInstanceMessage::decode(m_buffer);
        m_buffer.clear();
        if (!arguments) {
            qWarning("a later start sent a message that does not read: dropped");
            return true;
        }
        ::send(m_fd, &kReply, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        m_deliver(*arguments);
        return true;
    }

    // Runs inside a signal of the notifier or the timer, so the object cannot be deleted on the
    // spot. Both are stopped so that neither fires again before the deferred deletion.
    void finish()
    {
        m_timer.stop();
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    std::function<void(const QStringList&)> m_deliver;
    QSocketNotifier m_notifier;
    QTimer m_timer;
    QByteArray m_buffer;
};

}  // namespace

void SingleInstance::accept()
{
    // One activation may stand for several waiting starts, so all of them are taken until accept4
    // reports that none is left.
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        new Connection(fd, this, [this](const QStringList& arguments) {
            // After the reply: the sender need not wait for what the
            // arguments start.
            QMetaObject::invokeMethod(this, [this, arguments] {
                // Looked up when the queued call runs, so a handler replaced meanwhile gets the
                // message. The call is bound to this object and is discarded if it is destroyed
                // first.
                if (m_handler)
                    m_handler(arguments);
            }, Qt::QueuedConnection);
        });
    }
}
