#include "platform/foundation/ObservationSet.h"

#include "platform/foundation/UserDefaults.h"

#include <QMetaMethod>

#include <map>
#include <mutex>
#include <utility>


int ObservationContext::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (std::size_t(id) < m_keyFunctions.size()) {
        // The function may end this scope, and this object with it.
        const std::function<void()> changed = m_keyFunctions[std::size_t(id)];
        changed();
    }
    return -1;
}

int ObservationContext::addKeyFunction(std::function<void()> changed)
{
    m_keyFunctions.push_back(std::move(changed));
    return QObject::staticMetaObject.methodCount() + int(m_keyFunctions.size()) - 1;
}

ObservationScope::ObservationScope() : m_context(std::make_unique<ObservationContext>()) {}

ObservationScope::~ObservationScope()
{
    // The context goes with its connections and receivers; no new one.
    for (const int id : m_defaultsObservers)
        UserDefaults::standard().removeObserver(id);
}

namespace {

// The index of "<key>Changed" in `meta` (-1: none), looked up once per class
// and key: the scan makes a name string for every method, and popovers
// observe their objects' keys again at every open.
int notifySignalIndex(const QMetaObject* meta, const char* key)
{
    static std::mutex mutex;
    static std::map<std::pair<const QMetaObject*, QByteArray>, int> found;
    std::pair<const QMetaObject*, QByteArray> entry(meta, QByteArray(key));
    const std::lock_guard lock(mutex);
    if (const auto it = found.find(entry); it != found.end())
        return it->second;
    const QByteArray name = entry.second + "Changed";
    int index = -1;
    for (int i = meta->methodCount() - 1; i >= 0 && index < 0; --i) {
        const QMetaMethod signal = meta->method(i);
        if (signal.methodType() == QMetaMethod::Signal && signal.name() == name)
            index = i;
    }
    found.emplace(std::move(entry), index);
    return index;
}

} // namespace

bool ObservationScope::observeKey(QObject* object, const char* key, std::function<void()> changed)
{
    if (!object)
        return false;
    const QMetaObject* meta = object->metaObject();
    const int index = notifySignalIndex(meta, key);
    if (index < 0)
        return false;
    // Connected by number: no slot to look up by signature, no receiver
    // object per key.
    const int method = m_context->addKeyFunction(std::move(changed));
    auto connection = QMetaObject::connect(object, index, m_context.get(), method);
    const bool connected = bool(connection);
    if (connected)
        m_connections.push_back(std::move(connection));
    return connected;
}

void ObservationScope::observeDefault(const QString& key, std::function<void()> changed)
{
    m_defaultsObservers.push_back(UserDefaults::standard().addObserver(
        key, [changed = std::move(changed)](const QString&, const QVariant&) { changed(); }));
}

void ObservationScope::clear()
{
    // Dropping the context ends its connections and its receivers.
    m_context = std::make_unique<ObservationContext>();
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
