#pragma once
// The loopback fake of the online services (tests/support/fake_services.py)
// for one test: started with python3, stopped at the end. Test targets that
// use it define SONAVEL_SOURCE_ROOT. Main thread.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <functional>
#include <memory>

class FakeServices {
public:
    FakeServices()
    {
        // The system interpreter first: a version-manager shim on PATH costs seconds per start.
        QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python))
            python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty() || !m_folder.isValid())
            return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = TestProcessDetail::start(python,
                                         {QStringLiteral(SONAVEL_SOURCE_ROOT "/tests/support/fake_services.py"), m_folder.path()},
                                         -1, fds[1], -1);
        ::close(fds[1]);
        QByteArray line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        if (line.startsWith("PORT "))
            m_base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5))));
    }
    ~FakeServices()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            TestProcessDetail::wait(m_pid);
        }
    }
    bool isRunning() const { return m_base.isValid(); }
    QUrl base() const { return m_base; }
    QString folder() const { return m_folder.path(); }

    // Every service's addresses and ids in `defaults`, pointing here. The
    // process's own defaults get theirs back when the fake goes; a test's
    // private defaults go with the test.
    void configure(UserDefaults& defaults)
    {
        if (&defaults == &UserDefaults::standard() && !m_standard)
            m_standard = std::make_unique<ScopedDefaults>();
        const auto set = [&](const QString& key, const QVariant& value) {
            if (m_standard)
                m_standard->keep(key);
            defaults.setValue(key, value);
        };
        const QString base = m_base.toString();
        for (const char* key : {"soundCloudAPIURL", "soundCloudAuthURL", "dropboxAPIURL", "dropboxContentURL", "dropboxAuthURL"})
            set(QString::fromLatin1(key), base);
        set(QStringLiteral("soundCloudClientID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        set(QStringLiteral("soundCloudClientSecret"), QStringLiteral("fedcba9876543210fedcba9876543210"));
        set(QStringLiteral("dropboxAppKey"), QStringLiteral("abcdefghijklmno"));
        set(QStringLiteral("dropboxAppSecret"), QStringLiteral("onmlkjihgfedcba"));
    }

    // Merges settings into the fake ("token": "garbage", "tracks_status": 500 ...).
    void set(const QJsonObject& settings) { call("POST", "/_control", QJsonDocument(settings).toJson()); }
    QJsonObject log() { return QJsonDocument::fromJson(call("GET", "/_control/log").second).object(); }

    // A browser on the sign-in page: the "sonavel://oauth" address it is sent back to.
    QUrl authorize(const QUrl& url)
    {
        const QByteArray target = url.path(QUrl::FullyEncoded).toLatin1() + '?' + url.query(QUrl::FullyEncoded).toLatin1();
        const QByteArray reply = call("GET", target).second;
        for (const QByteArray& line : reply.split('\n')) {
            if (line.toLower().startsWith("location:"))
                return QUrl(QString::fromUtf8(line.mid(9).trimmed()));
        }
        return QUrl();
    }

private:
    // One HTTP/1.0 exchange over a plain socket (no Qt Network in the tests
    // that use the fake): the status and, for GET /_control/log, the body;
    // for other calls the whole reply.
    std::pair<int, QByteArray> call(const QByteArray& method, const QByteArray& target, const QByteArray& body = {})
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return {0, {}};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_base.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const QByteArray request = method + ' ' + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                     + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            qsizetype written = 0;
            while (written < request.size()) {
                const ssize_t n = ::write(fd, request.constData() + written, size_t(request.size() - written));
                if (n <= 0)
                    break;
                written += n;
            }
            char block[65536];
            for (;;) {
                const ssize_t n = ::read(fd, block, sizeof block);
                if (n <= 0)
                    break;
                reply.append(block, qsizetype(n));
            }
        }
        ::close(fd);
        const int status = reply.mid(9, 3).toInt();
        const qsizetype split = reply.indexOf("\r\n\r\n");
        if (method == "GET" && target.startsWith("/_control"))
            return {status, split < 0 ? QByteArray() : reply.mid(split + 4)};
        return {status, reply};
    }

    QTemporaryDir m_folder;
    pid_t m_pid = -1;
    QUrl m_base;
    std::unique_ptr<ScopedDefaults> m_standard;
};

