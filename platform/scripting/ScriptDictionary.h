#pragma once
// The scripting dictionary: classes (terms, plural terms, registry class
// names, elements, properties, commands they respond to), commands (kind,
// direct parameter, labelled parameters, result) and enumerations. Read from
// one property-list resource; terms are matched case-insensitively.

#include "platform/foundation/PlatformError.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <vector>

struct ScriptPropertyDef {
    QString term;
    QString key;
    QString type;  // "text", "integer", "real", "number", "boolean", "file", "list", "record", "any", a class term or an enumeration name
    bool writable = true;
};

struct ScriptElementDef {
    QString classTerm;
    QString key;
};

struct ScriptClassDef {
    QString term;
    QString plural;
    QString className;  // registry name
    QString base;       // class term of the base class, if any
    std::vector<ScriptElementDef> elements;
    std::vector<ScriptPropertyDef> properties;
    QHash<QString, QString> respondsTo;  // command term -> handler name (informative)
};

struct ScriptParameterDef {
    QString term;
    QString key;
    QString type;
    bool optional = true;
};

struct ScriptCommandDef {
    enum class Kind { Receiver, CommandClass };
    QString term;
    Kind kind = Kind::Receiver;
    QString className;          // registry name of a command class
    bool hasDirectParameter = false;
    QString directType;
    bool directOptional = false;
    QString receiverKey;        // argument that names the receiver when there is no direct parameter
    std::vector<ScriptParameterDef> parameters;
    QString resultType;

    const ScriptParameterDef* parameter(const QString& term) const;
};

struct ScriptEnumerationDef {
    QString name;
    std::vector<std::pair<QString, QString>> enumerators;  // term -> value, in order
};

class ScriptDictionary {
public:
    // The resource form: {"classes": [...], "commands": [...], "enumerations": [...]}.
    static std::shared_ptr<ScriptDictionary> fromPropertyList(const QVariant& root, PlatformError* error = nullptr);
    static std::shared_ptr<ScriptDictionary> load(const QString& path, PlatformError* error = nullptr);

    const std::vector<ScriptClassDef>& classes() const { return m_classes; }
    const std::vector<ScriptCommandDef>& commands() const { return m_commands; }

    // By singular or plural term.
    const ScriptClassDef* classByTerm(const QString& term) const;
    const ScriptClassDef* classByClassName(const QString& registryName) const;
    // The dictionary class of a registry class, walking the registry's superclasses.
    const ScriptClassDef* classForObjectClass(const QString& registryName) const;
    const ScriptClassDef* baseClass(const ScriptClassDef* cls) const;
    bool isKindOf(const ScriptClassDef* cls, const ScriptClassDef* ancestor) const;
    const ScriptCommandDef* command(const QString& term) const;
    // The engine's own make, duplicate and delete (none for other terms): one
    // definition serves parsing, execution and recording.
    static const ScriptCommandDef* standardCommand(const QString& term);
    const ScriptEnumerationDef* enumeration(const QString& name) const;

    // Lookups along the class's base chain.
    const ScriptPropertyDef* property(const ScriptClassDef* cls, const QString& term) const;
    const ScriptPropertyDef* propertyByKey(const ScriptClassDef* cls, const QString& key) const;
    const ScriptElementDef* element(const ScriptClassDef* cls, const ScriptClassDef* elementClass) const;
    // The class term of the elements stored under `key` (element) or the
    // term of the property with that key; empty when none.
    QString termForKey(const QString& key, bool element) const;
    // Any class's property of that term (static resolution of record labels).
    const ScriptPropertyDef* anyProperty(const QString& term) const;

    // Parser terminology: terms by kind, each as lower-case words.
    enum TermKind { ClassTerm = 1, PluralTerm = 2, PropertyTerm = 4, CommandTerm = 8 };
    struct Term {
        QStringList words;
        int kinds = 0;
    };
    // Terms starting with `word` (lower case), longest first.
    const std::vector<Term>* termsStartingWith(const QString& word) const;

private:
    void index();

    std::vector<ScriptClassDef> m_classes;
    std::vector<ScriptCommandDef> m_commands;
    std::vector<ScriptEnumerationDef> m_enumerations;
    QHash<QString, int> m_classByTerm;
    QHash<QString, int> m_classByName;
    QHash<QString, int> m_commandByTerm;
    QHash<QString, int> m_enumerationByName;
    QHash<QString, const ScriptPropertyDef*> m_anyProperty;
    QHash<QString, std::vector<Term>> m_terms;
    mutable std::mutex m_cacheLock;
    mutable QHash<QString, const ScriptClassDef*> m_objectClassCache;
};

// Splits a term into lower-case words.
QStringList scriptTermWords(const QString& term);
