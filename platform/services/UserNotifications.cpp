#include "platform/services/UserNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <mutex>

namespace {

std::mutex g_lock;
UserNotifications::Hook g_hook;
QString g_connectionName;

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";

}  // namespace

void UserNotifications::deliver(const UserNotification& notification)
{
    Hook hook;
    QString connectionName;
    {
        std::lock_guard lock(g_lock);
        hook = g_hook;
        connectionName = g_connectionName;
    }
    if (hook)
        hook(notification);
    // Without a session address there is no bus to find, and asking Qt for
    // one would start its bus thread for nothing.
    if (connectionName.isEmpty() && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    QDBusConnection bus = connectionName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName);
    if (!bus.isConnected())
        return;
    // Desktop notifications have a summary and a body only; the subtitle leads the body.
    QString body = notification.subtitle;
    if (!notification.informativeText.isEmpty())
        body += (body.isEmpty() ? QString() : QStringLiteral("\n")) + notification.informativeText;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << uint(0) << QString() << notification.title << body
         << QStringList() << QVariantMap() << int(-1);
    // No server: the bus answers with an error nobody waits for.
    bus.call(call, QDBus::NoBlock);
}

UserNotifications::Hook UserNotifications::setRecordingHook(Hook hook)
{
    std::lock_guard lock(g_lock);
    std::swap(g_hook, hook);
    return hook;
}

QString UserNotifications::setConnectionName(const QString& name)
{
    std::lock_guard lock(g_lock);
    QString old = g_connectionName;
    g_connectionName = name;
    return old;
}
