#include "platform/foundation/ObservationSet.h"

#include "platform/foundation/UserDefaults.h"

#include <QMetaMethod>


ObservationScope::ObservationScope() : m_context(std::make_unique<QObject>()) {}

ObservationScope::~ObservationScope()
{
    clear();
}

bool ObservationScope::observeKey(QObject* object, const char* key, std::function<void()> changed)
{
    if (!object)
        return false;
    const QByteArray name = QByteArray(key) + "Changed";
    const QMetaObject* meta = object->metaObject();
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod signal = meta->method(i);
        if (signal.methodType() != QMetaMethod::Signal || signal.name() != name)
            continue;
        auto* receiver = new ObservationKeyReceiver(std::move(changed), m_context.get());
        const QMetaMethod slot = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot("fire()"));
        auto connection = QObject::connect(object, signal, receiver, slot);
        const bool connected = bool(connection);
        if (connected)
            m_connections.push_back(std::move(connection));
        return connected;
    }
    return false;
}

void ObservationScope::observeDefault(const QString& key, std::function<void()> changed)
{
    m_defaultsObservers.push_back(UserDefaults::standard().addObserver(
        key, [changed = std::move(changed)](const QString&, const QVariant&) { changed(); }));
}

void ObservationScope::clear()
{
    // Dropping the context ends its connections and its receivers.
    m_context = std::make_unique<QObject>();
    m_connections.clear();
    for (const int id : m_defaultsObservers)
        UserDefaults::standard().removeObserver(id);
    m_defaultsObservers.clear();
}

std::size_t ObservationScope::count() const
{
    std::size_t n = m_defaultsObservers.size();
    for (const auto& connection : m_connections)
        if (connection)
            ++n;
    return n;
}

ObservationScope& ObservationSet::scope(const void* object)
{
    auto& slot = m_scopes[object];
    if (!slot)
        slot = std::make_unique<ObservationScope>();
    return *slot;
}

void ObservationSet::removeAll(const void* object)
{
    m_scopes.erase(object);
}

std::size_t ObservationSet::count() const
{
    std::size_t n = 0;
    for (const auto& [object, scope] : m_scopes)
        n += scope->count();
    return n;
}
