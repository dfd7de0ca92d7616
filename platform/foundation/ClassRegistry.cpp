/*
 * Maps class names to descriptors under a shared lock, so that objects can be created and hooks
 * found by name. Writers take the lock exclusively and put a new const descriptor in place of the
 * old; readers get a shared pointer that stays valid after the lock is released. Subclass tests
 * and hook searches both climb the superclass names from entry to entry.
 */
#include "platform/foundation/ClassRegistry.h"

#include <mutex>

ClassRegistry& ClassRegistry::shared()
{
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::registerClass(ClassDescriptor descriptor)
{
    std::unique_lock lock(m_lock);
    // The name is copied first because the next line moves the descriptor away, and the key must
    // not be read from a moved string.
    const QString name = descriptor.name;
    m_classes.insert(name, std::make_shared<const ClassDescriptor>(std::move(descriptor)));
}

void ClassRegistry::setHook(const QString& className, const QString& hookName, std::any hook)
{
    std::unique_lock lock(m_lock);
    // A published descriptor may be in a reader's hands, so the hook goes into a copy that then
    // replaces it. An unknown name gets an entry with no factory.
    auto it = m_classes.find(className);
    ClassDescriptor d;
    if (it != m_classes.end())
        d = **it;
    else
        d.name = className;
    d.hooks.insert(hookName, std::move(hook));
    m_classes.insert(className, std::make_shared<const ClassDescriptor>(std::move(d)));
}

bool ClassRegistry::contains(const QString& name) const
{
    std::shared_lock lock(m_lock);
    return m_classes.contains(name);
}

std::shared_ptr<const ClassDescriptor> ClassRegistry::descriptor(const QString& name) const
{
    std::shared_lock lock(m_lock);
    return m_classes.value(name);
}

QString ClassRegistry::superclassName(const QString& name) const
{
    const auto d = descriptor(name);
    return d ? d->superclassName : QString();
}

bool ClassRegistry::isSubclass(const QString& name, const QString& baseName) const
{
    if (name.isEmpty())
        return false;
    if (baseName == RegisteredObject::staticClassName())
        return contains(name);
    std::shared_lock lock(m_lock);
    QString current = name;
    // The chain is short; the bound guards against a cycle made by re-registration.
    for (int depth = 0; depth < 64 && !current.isEmpty(); ++depth) {
        auto it = m_classes.constFind(current);
        if (it == m_classes.cend())
            return false;
        if (current == baseName)
            return true;
        current = (*it)->superclassName;
    }
    return false;
}

QStringList ClassRegistry::subclassesOf(const QString& baseName) const
{
    QStringList names;
    {
        // The lock is released before isSubclass takes it again: locking a shared_mutex twice in
        // one thread is undefined.
        std::shared_lock lock(m_lock);
        names = m_classes.keys();
    }
    QStringList result;
    for (const QString& n : names)
        if (n != baseName && isSubclass(n, baseName))
            result.append(n);
    result.sort();
    return result;
}

std::shared_ptr<RegisteredObject> ClassRegistry::createAny(const QString& name) const
{
    const auto d = descriptor(name);
    if (!d || !d->factory)
        return nullptr;
    return d->factory();
}

std::any ClassRegistry::findHook(const QString& className, const QString& hookName) const
{
    std::shared_lock lock(m_lock);
    QString current = className;
    for (int depth = 0; depth < 64 && !current.isEmpty(); ++depth) {
        auto it = m_classes.constFind(current);
        if (it == m_classes.cend())
            return {};
        // The nearest class wins: a hook on the class itself hides one of the same name higher up.
        auto h = (*it)->hooks.constFind(hookName);
        if (h != (*it)->hooks.cend())
            return *h;
        current = (*it)->superclassName;
    }
    return {};
}
