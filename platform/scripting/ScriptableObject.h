#pragma once
// Base of every model object that scripts address. Properties and indexed
// to-many relations are reached by key, as key-value coding would; the
// defaults read and write Q_PROPERTYs, and classes with elements override the
// to-many accessors. Objects are owned by shared_ptr; the container link is
// weak.

#include "platform/foundation/ClassRegistry.h"
#include "platform/scripting/ScriptSpecifier.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

class ScriptableObject;

// A to-many relation bound by key to a model class's indexed accessors
// (countOf<Key>, objectIn<Key>AtIndex, insert<Key>, remove<Key>AtIndexes);
// insert and remove may be left empty for read-only relations.
struct ScriptingToManyAccessors {
    std::function<qsizetype(const ScriptableObject&)> count;
    std::function<std::shared_ptr<ScriptableObject>(const ScriptableObject&, qsizetype)> objectAt;
    std::function<bool(ScriptableObject&, const std::shared_ptr<ScriptableObject>&, qsizetype)> insert;
    std::function<bool(ScriptableObject&, qsizetype)> remove;
};

class ScriptableObject : public QObject, public RegisteredObject, public std::enable_shared_from_this<ScriptableObject> {
    Q_OBJECT
public:
    QBL_CLASS(ScriptableObject)
    ScriptableObject();
    ~ScriptableObject() override;

    // Properties. False when this object has no such key.
    virtual bool scriptingValue(const QString& key, QVariant* value) const;
    // False with a reason when the key is unknown, read-only or the value is refused.
    virtual bool setScriptingValue(const QString& key, const QVariant& value, QString* reason = nullptr);

    // Binds a to-many key of a registered class (and its subclasses); the
    // default to-many accessors below use these bindings.
    static void registerToMany(const QString& className, const QString& key, ScriptingToManyAccessors accessors);

    // Indexed to-many relations; -1 for a key that is not a to-many relation.
    virtual qsizetype scriptingCount(const QString& key) const;
    virtual std::shared_ptr<ScriptableObject> scriptingObjectAt(const QString& key, qsizetype index) const;
    virtual bool insertScriptingObject(const QString& key, const std::shared_ptr<ScriptableObject>& object, qsizetype index);
    virtual bool removeScriptingObjectAt(const QString& key, qsizetype index);

    // `duplicate`: a copy not yet in any container; none when not supported.
    virtual std::shared_ptr<ScriptableObject> scriptingCopy() const;

    // The owner link that canonical specifiers follow.
    virtual std::shared_ptr<ScriptableObject> scriptingContainer() const { return m_container.lock(); }
    virtual QString scriptingContainerKey() const { return m_containerKey; }
    void setScriptingContainer(const std::shared_ptr<ScriptableObject>& container, const QString& key);
    // The application object ends every specifier chain.
    virtual bool isScriptingRoot() const { return false; }
    virtual QString scriptingApplicationName() const { return {}; }

    // The canonical specifier: an index specifier in the container's to-many
    // key, or a property specifier for a to-one key; none once the object has
    // left its container.
    virtual ScriptSpecifierRef objectSpecifier() const;
    // Still reachable from its container (always true for the root).
    bool isInScriptingContainer() const;
    // Index of `object` in the to-many `key`, or -1.
    qsizetype scriptingIndexOf(const QString& key, const ScriptableObject* object) const;

private:
    const ScriptingToManyAccessors* toMany(const QString& key) const;

    std::weak_ptr<ScriptableObject> m_container;
    QString m_containerKey;
};

using ScriptableObjectPtr = std::shared_ptr<ScriptableObject>;
Q_DECLARE_METATYPE(ScriptableObjectPtr)
