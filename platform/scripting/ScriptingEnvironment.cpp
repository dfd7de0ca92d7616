/*
 * Holds what a running script needs to look up: applications by name or by object class, command
 * handlers by class and term, and the installed observer and hooks. Handler lookup climbs the
 * superclass chain, while an application's dictionary may be built lazily on first use. Each
 * shared table or slot is guarded by a mutex, and lookups return copies, so that callers use the
 * result after the lock is released.
 */
#include "platform/scripting/ScriptingEnvironment.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/scripting/ScriptableObject.h"

ScriptHandlers& ScriptHandlers::shared()
{
    static ScriptHandlers handlers;
    return handlers;
}

void ScriptHandlers::registerHandler(const QString& className, const QString& commandTerm, ScriptHandler handler)
{
    std::lock_guard lock(m_lock);
    // Case and spacing of the term are normalised, so "Make  New" and "make new" are one entry;
    // the class name stays case-sensitive. Registering the same pair again replaces the handler.
    m_handlers.insert(className + QLatin1Char('\n') + commandTerm.simplified().toLower(), std::move(handler));
}

ScriptHandler ScriptHandlers::handler(const QString& className, const QString& commandTerm) const
{
    const QString term = commandTerm.simplified().toLower();
    QString name = className;
    // A subclass's handler hides that of its superclass. The cap of 64 steps ends the walk even if
    // the registry has a cycle.
    for (int guard = 0; !name.isEmpty() && guard < 64; ++guard) {
        {
            // The lock covers one lookup at a time and is not held during the call into the
            // registry.
            std::lock_guard lock(m_lock);
            const auto it = m_handlers.find(name + QLatin1Char('\n') + term);
            if (it != m_handlers.end())
                return *it;
        }
        name = ClassRegistry::shared().superclassName(name);
    }
    // The result is an empty function, which callers must test for, since calling it throws.
    return {};
}

// Without `handlers` the shared table is used. The pointer is not owned, so a table passed in must
// outlive the application.
ScriptApplication::ScriptApplication(const QString& name, std::shared_ptr<const ScriptDictionary> dictionary,
                                     std::shared_ptr<ScriptableObject> root, ScriptHandlers* handlers)
    : m_name(name), m_dictionary(std::move(dictionary)), m_root(std::move(root)),
      m_handlers(handlers ? handlers : &ScriptHandlers::shared())
{
}

ScriptApplication::ScriptApplication(const QString& name,
                                     std::function<std::shared_ptr<const ScriptDictionary>()> makeDictionary,
                                     std::shared_ptr<ScriptableObject> root, ScriptHandlers* handlers)
    : m_name(name), m_makeDictionary(std::move(makeDictionary)), m_root(std::move(root)),
      m_handlers(handlers ? handlers : &ScriptHandlers::shared())
{
}

ScriptApplication::~ScriptApplication() = default;

const ScriptDictionary* ScriptApplication::dictionary() const
{
    // Concurrent first callers wait for one maker run. A null result is kept and not retried, but
    // a maker that throws leaves the flag unset, so the next call tries again. With a ready-made
    // dictionary there is no maker and nothing changes.
    std::call_once(m_dictionaryMade, [this] {
        if (m_makeDictionary)
            m_dictionary = m_makeDictionary();
    });
    return m_dictionary.get();
}

ScriptingEnvironment& ScriptingEnvironment::shared()
{
    static ScriptingEnvironment environment;
    return environment;
}

void ScriptingEnvironment::setApplication(std::shared_ptr<ScriptApplication> application)
{
    std::lock_guard lock(m_lock);
    m_own = std::move(application);
}

std::shared_ptr<ScriptApplication> ScriptingEnvironment::ownApplication() const
{
    std::lock_guard lock(m_lock);
    return m_own;
}

void ScriptingEnvironment::addAdapter(std::shared_ptr<ScriptApplication> adapter)
{
    std::lock_guard lock(m_lock);
    // Keys are stored in lower case to match application(), so names that differ only in case
    // replace each other. The adapter must not be null, as its name is read here.
    m_adapters.insert(adapter->name().toLower(), std::move(adapter));
}

std::shared_ptr<ScriptApplication> ScriptingEnvironment::application(const QString& name) const
{
    std::lock_guard lock(m_lock);
    // The fixed name reaches the own application even if that was created under another name.
    // Before one is set, the fixed name gives null without a look at the adapters.
    if (name.compare(QLatin1String(applicationName), Qt::CaseInsensitive) == 0
        || (m_own && name.compare(m_own->name(), Qt::CaseInsensitive) == 0))
        return m_own;
    return m_adapters.value(name.toLower());
}

std::shared_ptr<ScriptApplication> ScriptingEnvironment::applicationForObject(const ScriptableObject& object) const
{
    // The lock is held while dictionary() may run a maker, and the mutex is not recursive, so a
    // maker must not call back into this environment.
    std::lock_guard lock(m_lock);
    const QString className = object.className();
    if (m_own && m_own->dictionary() && m_own->dictionary()->classForObjectClass(className))
        return m_own;
    for (const auto& adapter : m_adapters)
        if (adapter->dictionary() && adapter->dictionary()->classForObjectClass(className))
            return adapter;
    // An object that no dictionary describes falls back to the own application, which may be null.
    return m_own;
}

void ScriptingEnvironment::setObserver(std::shared_ptr<ScriptEventObserver> observer)
{
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

std::shared_ptr<ScriptEventObserver> ScriptingEnvironment::observer() const
{
    std::lock_guard lock(m_lock);
    // The shared_ptr copy keeps the observer alive for the caller even if another one is installed
    // meanwhile.
    return m_observer;
}

void ScriptingEnvironment::setDialogHook(DialogHook hook)
{
    std::lock_guard lock(m_lock);
    m_dialog = std::move(hook);
}

ScriptingEnvironment::DialogHook ScriptingEnvironment::dialogHook() const
{
    std::lock_guard lock(m_lock);
    // Returning a copy lets a dialog run without holding the lock.
    return m_dialog;
}

void ScriptingEnvironment::setLogHook(LogHook hook)
{
    std::lock_guard lock(m_lock);
    m_log = std::move(hook);
}

ScriptingEnvironment::LogHook ScriptingEnvironment::logHook() const
{
    std::lock_guard lock(m_lock);
    return m_log;
}
