#pragma once
// Class registry: class name -> factory, superclass and class hooks. Every
// object that is re-created from a name found in data (settings, properties
// dictionaries, archives) goes through it, and a name creates only a
// registered class of the expected base.

#include <QHash>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>

// Root of every class that can be created by name.
class RegisteredObject {
public:
    virtual ~RegisteredObject() = default;
    virtual QString className() const = 0;
    static QString staticClassName() { return QStringLiteral("RegisteredObject"); }
};

// Put in the public section of every class that registers itself (and of
// abstract bases that others name as base).
#define QBL_CLASS(Name)                                                            \
    static QString staticClassName() { return QStringLiteral(#Name); }           \
    QString className() const override { return staticClassName(); }

struct ClassDescriptor {
    QString name;
    QString superclassName;  // empty for a root
    std::function<std::shared_ptr<RegisteredObject>()> factory;  // empty: abstract
    QHash<QString, std::any> hooks;
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    // Replaces an earlier registration of the same name.
    void registerClass(ClassDescriptor descriptor);
    void setHook(const QString& className, const QString& hookName, std::any hook);

    bool contains(const QString& name) const;
    std::shared_ptr<const ClassDescriptor> descriptor(const QString& name) const;
    QString superclassName(const QString& name) const;
    // True when `name` is `baseName` or registered as one of its subclasses.
    bool isSubclass(const QString& name, const QString& baseName) const;
    QStringList subclassesOf(const QString& baseName) const;

    // Creates the registered class `name` only when it derives from Base;
    // none for an unknown, abstract or foreign name.
    template <class Base>
    std::shared_ptr<Base> create(const QString& name) const
    {
        if (!isSubclass(name, Base::staticClassName()))
            return nullptr;
        return std::dynamic_pointer_cast<Base>(createAny(name));
    }

    // The hook registered on `className` or the nearest superclass that has one.
    template <class Hook>
    std::optional<Hook> hook(const QString& className, const QString& hookName) const
    {
        const std::any value = findHook(className, hookName);
        if (const Hook* h = std::any_cast<Hook>(&value))
            return *h;
        return std::nullopt;
    }

private:
    std::shared_ptr<RegisteredObject> createAny(const QString& name) const;
    std::any findHook(const QString& className, const QString& hookName) const;

    mutable std::shared_mutex m_lock;
    QHash<QString, std::shared_ptr<const ClassDescriptor>> m_classes;
};

// Registration at load time: `QBL_REGISTER_CLASS(QBLMixerAudioProcessor, QBLAudioProcessor)`
// in the class's .cpp. Abstract classes use QBL_REGISTER_ABSTRACT_CLASS.
template <class T, class Base>
struct ClassRegistration {
    explicit ClassRegistration(std::function<void(ClassDescriptor&)> configure = {})
    {
        static_assert(std::is_base_of_v<Base, T>);
        ClassDescriptor d;
        d.name = T::staticClassName();
        if constexpr (!std::is_same_v<Base, RegisteredObject>)
            d.superclassName = Base::staticClassName();
        if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
            d.factory = [] { return std::static_pointer_cast<RegisteredObject>(std::make_shared<T>()); };
        if (configure)
            configure(d);
        ClassRegistry::shared().registerClass(std::move(d));
    }
};

#define QBL_REGISTRATION_CAT2(a, b) a##b
#define QBL_REGISTRATION_CAT(a, b) QBL_REGISTRATION_CAT2(a, b)
#define QBL_REGISTER_CLASS(T, Base, ...)                                                        \
    static const ClassRegistration<T, Base> QBL_REGISTRATION_CAT(s_registration_, __COUNTER__){__VA_ARGS__}
