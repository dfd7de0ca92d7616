#include "project/shell/interface/SingleInstance.h"

#include "platform/foundation/PropertyList.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kReply = 'K';
constexpr int kConnectionTimeout = 10000;  // ms a sender may take to send its message
constexpr int kReplyTimeout = 60000;       // ms the running program may take to answer

}  // namespace

// ---- messages

QByteArray SingleInstanceMessage::encode(const QStringList& arguments)
{
    const QByteArray body = PropertyList::write(QVariantMap{{QStringLiteral("arguments"), arguments}});
    if (body.isEmpty() || body.size() > kMaximumBody)
        return {};
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

std::optional<qsizetype> SingleInstanceMessage::bodyLength(QByteArrayView frame)
{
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
    if (!length || frame.size() != 4 + *length)
        return std::nullopt;
    const QVariant root = PropertyList::read(frame.sliced(4).toByteArray());
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant list = root.toMap().value(QStringLiteral("arguments"));
    if (list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList arguments;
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
    QDir().mkpath(QFileInfo(socketPath).path());
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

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
        normalized.append(QFileInfo(argument).absoluteFilePath());
    }
    return normalized;
}

void SingleInstance::lock()
{
    if (m_lock)
        return;
    m_lock = std::make_unique<QLockFile>(m_socketPath + QStringLiteral(".lock"));
    // A start that died holding the lock leaves it stale after a while.
    m_lock->setStaleLockTime(5000);
    m_lock->lock();
}

void SingleInstance::release()
{
    m_lock.reset();
}

SingleInstance::Forward SingleInstance::forward(const QStringList& arguments) const
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return Forward::Failed;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Forward::Failed;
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
    if (ready != 1 || ::recv(fd, &reply, 1, 0) != 1 || reply != kReply)
        return done(Forward::Failed);
    return done(Forward::Delivered);
}

bool SingleInstance::listen(std::function<void(const QStringList&)> handler)
{
    m_handler = std::move(handler);
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    if (m_server->isListening())
        return true;
    // Only reached when nobody answered on the socket: what is there is left
    // by a program that died.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        qWarning().noquote() << "cannot serve later starts at" << m_socketPath << m_server->errorString();
        return false;
    }
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            qWarning("a later start sent no whole message: dropped");
            socket->abort();
                socket->deleteLater();
        });
        timer->start(kConnectionTimeout);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, timer] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4)
                return;
            const auto length = SingleInstanceMessage::bodyLength(*buffer);
            if (!length || buffer->size() > 4 + *length) {
                qWarning("a later start sent an oversized or malformed message: dropped");
                timer->stop();
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (buffer->size() < 4 + *length)
                return;
            timer->stop();
            const auto arguments = SingleInstanceMessage::decode(*buffer);
            buffer->clear();
            if (!arguments) {
                qWarning("a later start sent a message that does not read: dropped");
                socket->abort();
                socket->deleteLater();
                return;
            }
            socket->write(&kReply, 1);
            socket->flush();
            socket->disconnectFromServer();
            // After the reply: the sender need not wait for what the
            // arguments start.
            QMetaObject::invokeMethod(this, [this, arguments = *arguments] {
                if (m_handler)
                    m_handler(arguments);
            }, Qt::QueuedConnection);
        });
    }
}
