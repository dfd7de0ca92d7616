/*
 * Gives scripts keyed access to model objects: single values go through Qt's property system,
 * to-many keys through accessor sets kept in one process-wide table. An accessor set is found by
 * walking from the object's class up through its superclasses, so a subclass inherits the
 * relations of its parents. The container link and its key then serve to test membership and to
 * build a canonical specifier by recursion up to the root. Both of these go through the virtual
 * keyed accessors, so overriding an accessor changes them too.
 */
#include "platform/scripting/ScriptableObject.h"

#include <QMetaProperty>

#include <shared_mutex>

QBL_REGISTER_CLASS(ScriptableObject, RegisteredObject);

ScriptableObject::ScriptableObject()
{
    // The static makes the registration run once per process, at the first construction, however
    // many objects follow.
    static const int registered = qRegisterMetaType<ScriptableObjectPtr>();
    Q_UNUSED(registered);
}

ScriptableObject::~ScriptableObject() = default;

bool ScriptableObject::scriptingValue(const QString& key, QVariant* value) const
{
    const QMetaObject* meta = metaObject();
    // Inherited properties are found as well, so QObject's own objectName is a valid key.
    const int index = meta->indexOfProperty(key.toLatin1().constData());
    if (index < 0)
        return false;
    // A null `value` turns the call into a plain test for the key.
    if (value)
        *value = meta->property(index).read(this);
    return true;
}

bool ScriptableObject::setScriptingValue(const QString& key, const QVariant& value, QString* reason)
{
    const QMetaObject* meta = metaObject();
    const int index = meta->indexOfProperty(key.toLatin1().constData());
    // The index is tested first, so property() is not asked about -1.
    if (index < 0 || !meta->property(index).isWritable()) {
        if (reason)
            *reason = index < 0 ? QStringLiteral("no such property") : QStringLiteral("read-only");
        return false;
    }
    QVariant converted = value;
    // An object goes into a pointer-typed property as that pointer.
    const QMetaType type = meta->property(index).metaType();
    // Only the raw pointer is passed on, not the shared ownership. The conversion casts to the
    // property's own class, so an object of an unrelated class fails here with its own reason
    // instead of reaching write().
    if (value.metaType() == QMetaType::fromType<ScriptableObjectPtr>() && (type.flags() & QMetaType::PointerToQObject)) {
        converted = QVariant::fromValue<QObject*>(value.value<ScriptableObjectPtr>().get());
        if (!converted.convert(type)) {
            if (reason)
                *reason = QStringLiteral("wrong kind of object");
            return false;
        }
    }
    if (!meta->property(index).write(this, converted)) {
        if (reason)
            *reason = QStringLiteral("value refused");
        return false;
    }
    return true;
}

namespace {
std::shared_mutex s_toManyLock;
// Each set sits behind a shared_ptr so that its address survives a rehash; toMany hands out that
// address after the lock is released.
QHash<QString, std::shared_ptr<const ScriptingToManyAccessors>> s_toMany;  // "class\nkey"
}

void ScriptableObject::registerToMany(const QString& className, const QString& key, ScriptingToManyAccessors accessors)
{
    std::unique_lock lock(s_toManyLock);
    // The newline keeps class and key apart: "ab" with "c" and "a" with "bc" would otherwise share
    // one entry.
    s_toMany.insert(className + QLatin1Char('\n') + key, std::make_shared<const ScriptingToManyAccessors>(std::move(accessors)));
}

const ScriptingToManyAccessors* ScriptableObject::toMany(const QString& key) const
{
    QString name = className();
    // The nearest class with a binding wins. The walk ends at an empty superclass name, and the
    // cap of 64 steps stops it should the registry contain a cycle.
    for (int guard = 0; !name.isEmpty() && guard < 64; ++guard) {
        {
            std::shared_lock lock(s_toManyLock);
            const auto it = s_toMany.constFind(name + QLatin1Char('\n') + key);
            if (it != s_toMany.constEnd())
                return it->get();  // bindings are never removed
        }
        name = ClassRegistry::shared().superclassName(name);
    }
    return nullptr;
}

qsizetype ScriptableObject::scriptingCount(const QString& key) const
{
    const ScriptingToManyAccessors* accessors = toMany(key);
    // An empty relation gives 0 and an unbound key -1, so callers test for >= 0 to tell a to-many
    // key from the rest.
    return accessors && accessors->count ? accessors->count(*this) : -1;
}

std::shared_ptr<ScriptableObject> ScriptableObject::scriptingObjectAt(const QString& key, qsizetype index) const
{
    const ScriptingToManyAccessors* accessors = toMany(key);
    // The accessor is called only with an index from 0 to count - 1.
    if (!accessors || !accessors->objectAt || index < 0 || index >= scriptingCount(key))
        return nullptr;
    return accessors->objectAt(*this, index);
}

bool ScriptableObject::insertScriptingObject(const QString& key, const std::shared_ptr<ScriptableObject>& object, qsizetype index)
{
    const ScriptingToManyAccessors* accessors = toMany(key);
    // The index goes through unchecked here, so range rules are up to the bound accessor.
    return accessors && accessors->insert && accessors->insert(*this, object, index);
}

bool ScriptableObject::removeScriptingObjectAt(const QString& key, qsizetype index)
{
    const ScriptingToManyAccessors* accessors = toMany(key);
    return accessors && accessors->remove && accessors->remove(*this, index);
}

std::shared_ptr<ScriptableObject> ScriptableObject::scriptingCopy() const { return nullptr; }

void ScriptableObject::setScriptingContainer(const std::shared_ptr<ScriptableObject>& container, const QString& key)
{
    // Only the link is stored; the container's relation is not touched and has to be changed
    // separately.
    m_container = container;
    m_containerKey = key;
}

qsizetype ScriptableObject::scriptingIndexOf(const QString& key, const ScriptableObject* object) const
{
    // A count of -1 skips the loop, so an unknown key and an absent object both give -1.
    const qsizetype count = scriptingCount(key);
    for (qsizetype i = 0; i < count; ++i)
        if (scriptingObjectAt(key, i).get() == object)
            return i;
    return -1;
}

bool ScriptableObject::isInScriptingContainer() const
{
    if (isScriptingRoot())
        return true;
    const auto container = scriptingContainer();
    if (!container)
        return false;
    const QString key = scriptingContainerKey();
    // A to-many key is settled by searching the elements; only other keys are read as a single
    // value.
    if (container->scriptingCount(key) >= 0)
        return container->scriptingIndexOf(key, this) >= 0;
    QVariant value;
    if (!container->scriptingValue(key, &value))
        return false;
    // The property may hold a shared_ptr or a raw QObject pointer; either way identity decides,
    // not equality.
    if (value.canConvert<ScriptableObjectPtr>())
        return value.value<ScriptableObjectPtr>().get() == this;
    return value.value<QObject*>() == this;
}

ScriptSpecifierRef ScriptableObject::objectSpecifier() const
{
    if (isScriptingRoot())
        return ScriptSpecifier::application(scriptingApplicationName());
    const auto container = scriptingContainer();
    if (!container)
        return nullptr;
    // Recursion builds the chain from the root down; one ancestor that is detached makes the whole
    // result null.
    const ScriptSpecifierRef containerSpecifier = container->objectSpecifier();
    if (!containerSpecifier)
        return nullptr;
    const QString key = scriptingContainerKey();
    if (container->scriptingCount(key) >= 0) {
        const qsizetype index = container->scriptingIndexOf(key, this);
        if (index < 0)
            return nullptr;
        // Specifier indexes start at 1: the element found at position 2 gets index 3.
        return ScriptSpecifier::index(containerSpecifier, key, {}, index + 1);
    }
    // A to-one link can be stale after the property was given another object, so it is checked
    // before a specifier is made.
    if (!isInScriptingContainer())
        return nullptr;
    return ScriptSpecifier::property(containerSpecifier, key, {});
}
