#pragma once
// Notifications to the user's desktop: org.freedesktop.Notifications.Notify
// on the session bus. Without a bus or a notification server nothing is
// shown and nothing fails. Main thread.

#include <QString>

#include <functional>

struct UserNotification {
    QString title;
    QString subtitle;
    QString informativeText;
};

namespace UserNotifications {

// Sends the notification without waiting for the server's answer.
void deliver(const UserNotification& notification);

// Called with every notification delivered, before it is sent; gives back
// the hook it replaces (tests record through it).
using Hook = std::function<void(const UserNotification&)>;
Hook setRecordingHook(Hook hook);

// The bus notifications go to; the session bus unless set. Gives back the
// name of the connection it replaces (empty for the session bus).
QString setConnectionName(const QString& name);

}  // namespace UserNotifications
