#pragma once
// An X server of the test's own, on the first free display from 90 on, and
// on request openbox managing its windows, for what shows only with a
// window manager (frames, placement). Programs the test starts on it take
// environment().

#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

class OwnXvfb {
public:
    enum class WindowManager { None, Openbox };

    // Why a test cannot run here; empty when it can.
    static QString missing(WindowManager manager = WindowManager::None)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return QStringLiteral("needs Xvfb");
        if (manager == WindowManager::Openbox && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return QStringLiteral("needs openbox (tools/setup.sh installs it)");
        return {};
    }

    explicit OwnXvfb(WindowManager manager = WindowManager::None)
    {
        for (int n = 90 + int(QCoreApplication::applicationPid() % 40); n < 200 && m_display.isEmpty(); ++n) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) || QFile::exists(socket))
                continue;
            m_server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                                     QStringLiteral("1400x1000x24"), QStringLiteral("-nolisten"),
                                                     QStringLiteral("tcp")});
            if (!m_server.waitForStarted())
                return;
            waitUntil([&] { return QFile::exists(socket) || m_server.state() == QProcess::NotRunning; });
            if (m_server.state() == QProcess::Running)
                m_display = QStringLiteral(":%1").arg(n);
        }
        if (m_display.isEmpty() || manager == WindowManager::None)
            return;
        // openbox runs its start-up command once it manages the screen.
        const QString ready = m_folder.filePath(QStringLiteral("ready"));
        m_manager.setProcessEnvironment(environment());
        m_manager.start(QStringLiteral("openbox"),
                        {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        if (!m_manager.waitForStarted()
            || !waitUntil([&] { return QFile::exists(ready) || m_manager.state() == QProcess::NotRunning; })
            || m_manager.state() != QProcess::Running)
            m_display.clear();
    }
    ~OwnXvfb()
    {
        for (QProcess* process : {&m_manager, &m_server})
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished();
            }
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    // Empty when the server (or its window manager) did not start.
    QString display() const { return m_display; }
    // The test's own environment on this display, with the xcb platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The window manager's own settings stay in the test's folder.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder.filePath(QStringLiteral("cache")));
        return environment;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_server;
    QProcess m_manager;
    QString m_display;
};
