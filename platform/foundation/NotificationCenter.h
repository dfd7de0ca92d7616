#pragma once
// Process-wide notification centre. A post is delivered synchronously on the
// posting thread to every observer whose name and object filters match, in
// the order they were added. Callbacks run without the centre's lock held: they
// may post, add or remove observers (themselves included). Once
// removeObserver() returns, the observer is not called again and is not
// running on another thread. Observers that touch the interface hop to the main
// thread themselves.

#include "platform/foundation/ObserverSet.h"

#include <QString>
#include <QVariantMap>

#include <functional>

struct Notification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

// Identifies one registration; a default-constructed token is none.
struct ObserverToken {
    quint64 id = 0;
    bool isValid() const { return id != 0; }
    explicit operator bool() const { return isValid(); }
    friend bool operator==(ObserverToken, ObserverToken) = default;
};

class NotificationCenter {
public:
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name matches every name, a null object every object.
    ObserverToken addObserver(const QString& name, const void* object,
                              std::function<void(const Notification&)> callback);
    // Waits for calls of this observer running on other threads; an unknown
    // or already removed token is ignored.
    void removeObserver(ObserverToken token);

    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

private:
    struct Filter {
        QString name;
        const void* object = nullptr;
    };
    ObserverSet<Filter, const Notification&> m_observers;
};

// Removes its observer when it goes out of scope (or on reset()).
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(const QString& name, const void* object, std::function<void(const Notification&)> callback,
                   NotificationCenter& center = NotificationCenter::defaultCenter());
    ScopedObserver(ScopedObserver&& other) noexcept;
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ~ScopedObserver() { reset(); }

    void reset();
    ObserverToken token() const { return m_token; }

private:
    NotificationCenter* m_center = nullptr;
    ObserverToken m_token;
};
