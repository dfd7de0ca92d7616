/*
 * Keeps callbacks under a name and object filter and hands a posted notification to those whose
 * filter accepts it. ScopedObserver ties one such registration to a C++ lifetime.
 */
#include "platform/foundation/NotificationCenter.h"

#include <utility>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const QString& name, const void* object,
                                              std::function<void(const Notification&)> callback)
{
    // Calling an empty std::function throws, so none is registered; the caller gets id 0, which
    // removeObserver ignores.
    if (!callback)
        return {};
    return ObserverToken{m_observers.add(Filter{name, object}, std::move(callback))};
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    if (token.isValid())
        m_observers.remove(token.id);
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification)
{
    m_observers.notify(
        [&](const Filter& f) {
            // Objects are compared by address only. A post with a null object reaches only filters
            // whose object is null.
            return (f.name.isEmpty() || f.name == notification.name) && (!f.object || f.object == notification.object);
        },
        notification);
}

// The centre is kept by pointer, so it must outlive this observer.
ScopedObserver::ScopedObserver(const QString& name, const void* object,
                               std::function<void(const Notification&)> callback, NotificationCenter& center)
    : m_center(&center), m_token(center.addObserver(name, object, std::move(callback)))
{
}

ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept
    : m_center(std::exchange(other.m_center, nullptr)), m_token(std::exchange(other.m_token, {}))
{
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept
{
    if (this != &other) {
        // Overwriting the token first would leave the old callback registered with nothing to
        // remove it.
        reset();
        m_center = std::exchange(other.m_center, nullptr);
        m_token = std::exchange(other.m_token, {});
    }
    return *this;
}

void ScopedObserver::reset()
{
    if (m_center && m_token)
        m_center->removeObserver(m_token);
    // Cleared so that a later reset, or the destructor, removes nothing twice.
    m_center = nullptr;
    m_token = {};
}
