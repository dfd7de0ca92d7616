#pragma once
// An X server of the test's own, on a free display, and
// on request openbox managing its windows, for what shows only with a
// window manager (frames, placement). Programs the test starts on it take
// environment().

#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QByteArray>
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
        // The server takes a free display itself and tells which: one chosen
        // here as free could be taken by another test's server starting at
        // the same moment, and that server then answered as this one.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1400x1000x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        if (!m_server.waitForStarted())
            return;
        QByteArray told;
        waitUntil(
            [&] {
                told += m_server.readAllStandardOutput();
                return told.contains('\n') || m_server.state() == QProcess::NotRunning;
            },
            60000);
        bool number = false;
        const int n = told.trimmed().toInt(&number);
        if (number && m_server.state() == QProcess::Running)
            m_display = QStringLiteral(":%1").arg(n);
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
