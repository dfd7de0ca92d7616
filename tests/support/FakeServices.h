#pragma once
// The loopback fake of the online services (tests/support/fake_services.py)
// for one test: started with python3, stopped at the end. Test targets that
// use it define SONAVEL_SOURCE_ROOT. Main thread.

#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <functional>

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

    // Every service's addresses and ids in `defaults`, pointing here.
    void configure(UserDefaults& defaults) const
    {
        const QString base = m_base.toString();
        for (const char* key : {"soundCloudAPIURL", "soundCloudAuthURL", "dropboxAPIURL", "dropboxContentURL", "dropboxAuthURL"})
            defaults.setValue(QString::fromLatin1(key), base);
        defaults.setValue(QStringLiteral("soundCloudClientID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        defaults.setValue(QStringLiteral("soundCloudClientSecret"), QStringLiteral("fedcba9876543210fedcba9876543210"));
        defaults.setValue(QStringLiteral("dropboxAppKey"), QStringLiteral("abcdefghijklmno"));
        defaults.setValue(QStringLiteral("dropboxAppSecret"), QStringLiteral("onmlkjihgfedcba"));
    }

    // Merges settings into the fake ("token": "garbage", "tracks_status": 500 ...).
    void set(const QJsonObject& settings) { call("POST", QStringLiteral("/_control"), QJsonDocument(settings).toJson()); }
    QJsonObject log() { return QJsonDocument::fromJson(call("GET", QStringLiteral("/_control/log")).second).object(); }

    // A browser on the sign-in page: the "sonavel://oauth" address it is sent back to.
    QUrl authorize(const QUrl& url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_manager.get(request);
        wait(reply);
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        reply->deleteLater();
        return location;
    }

private:
    std::pair<int, QByteArray> call(const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        QUrl url = m_base;
        url.setPath(path);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = m_manager.sendCustomRequest(request, method, body);
        wait(reply);
        const auto result = std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
        reply->deleteLater();
        return result;
    }
    static void wait(QNetworkReply* reply)
    {
        const QDeadlineTimer deadline(20000);
        while (!reply->isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    QTemporaryDir m_folder;
    pid_t m_pid = -1;
    QUrl m_base;
    QNetworkAccessManager m_manager;
};

// Runs the event loop until `done` holds (at most 20 s).
inline bool waitUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}
