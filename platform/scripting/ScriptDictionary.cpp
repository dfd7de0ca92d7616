/*
 * Turns a property list of classes, commands and enumerations into tables that lead from a script
 * term to its definition. Loading runs from load through fromPropertyList, stops at the first
 * malformed entry, and ends with index(). The definitions stay in vectors while the hashes hold
 * positions in them or pointers into them, so the vectors must not change once index() has run.
 * After loading, the const lookups modify nothing but the object-class cache, which has its own
 * mutex. Walks along a base chain stop after 64 steps, so classes that name each other as base
 * cannot hang a lookup.
 */
#include "platform/scripting/ScriptDictionary.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>

namespace {
// Terms are stored and looked up in this form: "  Text   Layer " becomes "text layer". Both sides
// of a lookup must pass through it, or be lower case with single spaces already.
QString lower(const QString& s) { return s.simplified().toLower(); }

// With a null error the text is dropped, and the caller's nullptr result is then the only sign of
// failure.
bool fail(PlatformError* error, const QString& what)
{
    if (error) {
        error->domain = QStringLiteral("ScriptDictionary");
        error->code = 1;
        error->userInfo.insert(QStringLiteral("NSLocalizedDescription"), QStringLiteral("Invalid scripting dictionary: %1").arg(what));
    }
    return false;
}

// The fallback applies only when the key is absent; a key that is present goes through QVariant's
// own conversion to bool.
bool boolOf(const QVariantMap& m, const char* key, bool fallback)
{
    const auto it = m.find(QLatin1String(key));
    return it == m.end() ? fallback : it->toBool();
}
}

// Splits on single spaces, which is enough because lower() has already collapsed runs of white
// space. A blank term gives an empty list, and index() relies on that to skip it.
QStringList scriptTermWords(const QString& term)
{
    return lower(term).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Ignores case but not spacing, unlike the lookups that go through lower(). The pointer leads into
// this definition's own vector and lasts only as long as that vector is unchanged.
const ScriptParameterDef* ScriptCommandDef::parameter(const QString& term) const
{
    for (const auto& p : parameters)
        if (p.term.compare(term, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

std::shared_ptr<ScriptDictionary> ScriptDictionary::load(const QString& path, PlatformError* error)
{
    // A local error is used so that a failed read is noticed even when the caller passed no error
    // to fill in.
    PlatformError readError;
    const QVariant root = PropertyList::readFile(path, &readError);
    if (!readError.isNull()) {
        if (error)
            *error = readError;
        return nullptr;
    }
    return fromPropertyList(root, error);
}

std::shared_ptr<ScriptDictionary> ScriptDictionary::fromPropertyList(const QVariant& rootValue, PlatformError* error)
{
    // Checked before toMap(), which would turn any other type into an empty map and so let a wrong
    // file load as an empty dictionary.
    if (rootValue.metaType().id() != QMetaType::QVariantMap) {
        fail(error, QStringLiteral("the root is not a dictionary"));
        return nullptr;
    }
    const QVariantMap root = rootValue.toMap();
    auto dictionary = std::make_shared<ScriptDictionary>();

    // A missing "classes" key gives an empty list and the loop does nothing. An entry that is not
    // a map becomes an empty map, so it fails the term check below.
    for (const QVariant& c : root.value(QStringLiteral("classes")).toList()) {
        const QVariantMap m = c.toMap();
        ScriptClassDef cls;
        cls.term = lower(m.value(QStringLiteral("term")).toString());
        if (cls.term.isEmpty()) {
            fail(error, QStringLiteral("a class without a term"));
            return nullptr;
        }
        // Without an explicit plural an "s" is appended: "layer" gets "layers". Irregular plurals
        // have to be given in the resource.
        cls.plural = lower(m.value(QStringLiteral("plural"), cls.term + QLatin1Char('s')).toString());
        cls.className = m.value(QStringLiteral("className")).toString();
        cls.base = lower(m.value(QStringLiteral("base")).toString());
        for (const QVariant& e : m.value(QStringLiteral("elements")).toList()) {
            const QVariantMap em = e.toMap();
            cls.elements.push_back({lower(em.value(QStringLiteral("class")).toString()), em.value(QStringLiteral("key")).toString()});
            // Checked after the push because the whole dictionary is thrown away on failure, so a
            // half-built class never gets out.
            if (cls.elements.back().classTerm.isEmpty() || cls.elements.back().key.isEmpty()) {
                fail(error, QStringLiteral("an element of %1 without class or key").arg(cls.term));
                return nullptr;
            }
        }
        for (const QVariant& p : m.value(QStringLiteral("properties")).toList()) {
            const QVariantMap pm = p.toMap();
            ScriptPropertyDef prop;
            prop.term = lower(pm.value(QStringLiteral("term")).toString());
            prop.key = pm.value(QStringLiteral("key")).toString();
            prop.type = lower(pm.value(QStringLiteral("type"), QStringLiteral("any")).toString());
            // The access text is compared exactly: a missing entry means "rw", while any other
            // text, including "RW", makes the property read-only.
            prop.writable = pm.value(QStringLiteral("access"), QStringLiteral("rw")).toString() == QLatin1String("rw");
            if (prop.term.isEmpty() || prop.key.isEmpty()) {
                fail(error, QStringLiteral("a property of %1 without term or key").arg(cls.term));
                return nullptr;
            }
            cls.properties.push_back(prop);
        }
        for (const QVariant& r : m.value(QStringLiteral("respondsTo")).toList()) {
            const QVariantMap rm = r.toMap();
            cls.respondsTo.insert(lower(rm.value(QStringLiteral("command")).toString()), rm.value(QStringLiteral("handler")).toString());
        }
        dictionary->m_classes.push_back(std::move(cls));
    }

    for (const QVariant& c : root.value(QStringLiteral("commands")).toList()) {
        const QVariantMap m = c.toMap();
        ScriptCommandDef cmd;
        cmd.term = lower(m.value(QStringLiteral("term")).toString());
        if (cmd.term.isEmpty()) {
            fail(error, QStringLiteral("a command without a term"));
            return nullptr;
        }
        // Kind names are case-sensitive. "receiver" is the default and needs no branch of its own,
        // since a new definition already has that kind.
        const QString kind = m.value(QStringLiteral("kind"), QStringLiteral("receiver")).toString();
        if (kind == QLatin1String("command class")) {
            cmd.kind = ScriptCommandDef::Kind::CommandClass;
            cmd.className = m.value(QStringLiteral("className")).toString();
            if (cmd.className.isEmpty()) {
                fail(error, QStringLiteral("command %1 has no class name").arg(cmd.term));
                return nullptr;
            }
        } else if (kind != QLatin1String("receiver")) {
            fail(error, QStringLiteral("command %1 has the unknown kind %2").arg(cmd.term, kind));
            return nullptr;
        }
        // An absent key gives an invalid QVariant, which leaves hasDirectParameter false. An entry
        // that is present but empty still declares a direct parameter, of type "any" and required.
        const QVariant direct = m.value(QStringLiteral("directParameter"));
        if (direct.isValid()) {
            const QVariantMap dm = direct.toMap();
            cmd.hasDirectParameter = true;
            cmd.directType = lower(dm.value(QStringLiteral("type"), QStringLiteral("any")).toString());
            cmd.directOptional = boolOf(dm, "optional", false);
        }
        cmd.receiverKey = m.value(QStringLiteral("receiver")).toString();
        for (const QVariant& p : m.value(QStringLiteral("parameters")).toList()) {
            const QVariantMap pm = p.toMap();
            ScriptParameterDef param;
            param.term = lower(pm.value(QStringLiteral("term")).toString());
            param.key = pm.value(QStringLiteral("key")).toString();
            param.type = lower(pm.value(QStringLiteral("type"), QStringLiteral("any")).toString());
            // Labelled parameters are optional unless the resource says otherwise, the reverse of
            // the direct parameter above.
            param.optional = boolOf(pm, "optional", true);
            if (param.term.isEmpty() || param.key.isEmpty()) {
                fail(error, QStringLiteral("a parameter of %1 without term or key").arg(cmd.term));
                return nullptr;
            }
            cmd.parameters.push_back(param);
        }
        cmd.resultType = lower(m.value(QStringLiteral("result")).toString());
        dictionary->m_commands.push_back(std::move(cmd));
    }

    for (const QVariant& e : root.value(QStringLiteral("enumerations")).toList()) {
        const QVariantMap m = e.toMap();
        ScriptEnumerationDef en;
        en.name = lower(m.value(QStringLiteral("name")).toString());
        for (const QVariant& v : m.value(QStringLiteral("enumerators")).toList()) {
            const QVariantMap vm = v.toMap();
            // Only the spacing is normalized here. The term keeps its case for display, and the
            // interpreter ignores case when it matches enumerators by term. The value falls back
            // to the term itself.
            const QString term = vm.value(QStringLiteral("term")).toString().simplified();
            en.enumerators.emplace_back(term, vm.value(QStringLiteral("value"), term).toString());
        }
        if (en.name.isEmpty()) {
            fail(error, QStringLiteral("an enumeration without a name"));
            return nullptr;
        }
        dictionary->m_enumerations.push_back(std::move(en));
    }
    // Has to come after the last push_back, because index() stores positions and the addresses of
    // properties inside the finished vectors.
    dictionary->index();
    return dictionary;
}

void ScriptDictionary::index()
{
    // Files a term under its first word and merges repeats. A term used for both a class and a
    // property yields one entry whose kinds are ClassTerm | PropertyTerm, that is 1 + 4 = 5.
    auto addTerm = [this](const QString& term, int kind) {
        const QStringList words = scriptTermWords(term);
        if (words.isEmpty())
            return;
        // "text layer" and "text" both land in the list for "text", so one lookup by a single word
        // gives the candidates for a longer match.
        auto& list = m_terms[words.first()];
        for (auto& t : list)
            if (t.words == words) {
                t.kinds |= kind;
                return;
            }
        list.push_back({words, kind});
    };
    for (int i = 0; i < int(m_classes.size()); ++i) {
        const auto& cls = m_classes[size_t(i)];
        // Inserting replaces, so when two classes share a term or plural the later one in the
        // resource is found.
        m_classByTerm.insert(cls.term, i);
        m_classByTerm.insert(cls.plural, i);
        if (!cls.className.isEmpty())
            m_classByName.insert(cls.className, i);
        addTerm(cls.term, ClassTerm);
        addTerm(cls.plural, PluralTerm);
        for (const auto& p : cls.properties) {
            addTerm(p.term, PropertyTerm);
            // Here the first class wins instead: a property term used by several classes keeps the
            // key of its first declaration. The stored address stays valid because m_classes no
            // longer grows.
            if (!m_anyProperty.contains(p.term))
                m_anyProperty.insert(p.term, &p);
        }
    }
    for (int i = 0; i < int(m_commands.size()); ++i) {
        m_commandByTerm.insert(m_commands[size_t(i)].term, i);
        addTerm(m_commands[size_t(i)].term, CommandTerm);
    }
    for (int i = 0; i < int(m_enumerations.size()); ++i)
        m_enumerationByName.insert(m_enumerations[size_t(i)].name, i);
    // Longer terms come first so that a reader trying them in order meets "text layer" before
    // "text". The stable sort keeps terms of equal length in the order they were added.
    for (auto& list : m_terms)
        std::stable_sort(list.begin(), list.end(), [](const Term& a, const Term& b) { return a.words.size() > b.words.size(); });
}

const ScriptClassDef* ScriptDictionary::classByTerm(const QString& term) const
{
    const auto it = m_classByTerm.find(lower(term));
    return it == m_classByTerm.end() ? nullptr : &m_classes[size_t(*it)];
}

const ScriptClassDef* ScriptDictionary::classByClassName(const QString& name) const
{
    const auto it = m_classByName.find(name);
    return it == m_classByName.end() ? nullptr : &m_classes[size_t(*it)];
}

// Climbs the registry from the object's class until the dictionary knows a name. If the dictionary
// lists only a base class, a derived object gets that base's definition.
const ScriptClassDef* ScriptDictionary::classForObjectClass(const QString& registryName) const
{
    {
        // The lock is dropped during the climb below. Two threads may then work out the same
        // entry, which does no harm because both arrive at the same pointer.
        std::lock_guard lock(m_cacheLock);
        const auto it = m_objectClassCache.find(registryName);
        if (it != m_objectClassCache.end())
            return *it;
    }
    const ScriptClassDef* found = nullptr;
    QString name = registryName;
    for (int guard = 0; !name.isEmpty() && guard < 64; ++guard) {
        if ((found = classByClassName(name)))
            break;
        name = ClassRegistry::shared().superclassName(name);
    }
    std::lock_guard lock(m_cacheLock);
    // A null result is cached too, so a class the dictionary does not know is climbed only once.
    m_objectClassCache.insert(registryName, found);
    return found;
}

// A class that names itself as base counts as having none. Longer cycles are not detected here;
// the callers bound their walks instead.
const ScriptClassDef* ScriptDictionary::baseClass(const ScriptClassDef* cls) const
{
    if (!cls || cls->base.isEmpty())
        return nullptr;
    const ScriptClassDef* base = classByTerm(cls->base);
    return base == cls ? nullptr : base;
}

// A class counts as a kind of itself, since the comparison comes before the first step up. A null
// cls gives false.
bool ScriptDictionary::isKindOf(const ScriptClassDef* cls, const ScriptClassDef* ancestor) const
{
    for (int guard = 0; cls && guard < 64; ++guard, cls = baseClass(cls))
        if (cls == ancestor)
            return true;
    return false;
}

const ScriptCommandDef* ScriptDictionary::command(const QString& term) const
{
    const auto it = m_commandByTerm.find(lower(term));
    return it == m_commandByTerm.end() ? nullptr : &m_commands[size_t(*it)];
}

// The table is built on first use and lives until the program ends, so the pointers returned can
// be kept. Terms and argument keys differ in places: `with properties` is stored under the key
// "properties", which is what the interpreter reads.
const ScriptCommandDef* ScriptDictionary::standardCommand(const QString& term)
{
    static const std::vector<ScriptCommandDef> commands = [] {
        auto define = [](const char* term, const char* directType, bool directOptional,
                         std::initializer_list<ScriptParameterDef> parameters) {
            ScriptCommandDef d;
            d.term = QString::fromLatin1(term);
            d.hasDirectParameter = true;
            d.directType = QString::fromLatin1(directType);
            d.directOptional = directOptional;
            d.parameters = parameters;
            return d;
        };
        // `make` names its class after `new` or directly (`make workspace …`).
        return std::vector<ScriptCommandDef>{
            define("make", "type", true,
                   {{QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("type"), true},
                    {QStringLiteral("at"), QStringLiteral("at"), QStringLiteral("location"), true},
                    {QStringLiteral("with properties"), QStringLiteral("properties"), QStringLiteral("record"), true},
                    {QStringLiteral("with data"), QStringLiteral("data"), QStringLiteral("any"), true}}),
            define("duplicate", "specifier", false,
                   {{QStringLiteral("to"), QStringLiteral("to"), QStringLiteral("location"), true},
                    {QStringLiteral("with properties"), QStringLiteral("properties"), QStringLiteral("record"), true}}),
            define("delete", "specifier", false, {}),
        };
    }();
    const QString wanted = lower(term);
    for (const auto& command : commands)
        if (command.term == wanted)
            return &command;
    return nullptr;
}

const ScriptEnumerationDef* ScriptDictionary::enumeration(const QString& name) const
{
    const auto it = m_enumerationByName.find(lower(name));
    return it == m_enumerationByName.end() ? nullptr : &m_enumerations[size_t(*it)];
}

// The nearest class wins, so a derived class can redeclare a property of its base. The term is
// compared as given and must already be in the stored lower-case form.
const ScriptPropertyDef* ScriptDictionary::property(const ScriptClassDef* cls, const QString& term) const
{
    for (int guard = 0; cls && guard < 64; ++guard, cls = baseClass(cls))
        for (const auto& p : cls->properties)
            if (p.term == term)
                return &p;
    return nullptr;
}

const ScriptPropertyDef* ScriptDictionary::propertyByKey(const ScriptClassDef* cls, const QString& key) const
{
    for (int guard = 0; cls && guard < 64; ++guard, cls = baseClass(cls))
        for (const auto& p : cls->properties)
            if (p.key == key)
                return &p;
    return nullptr;
}

// Matches by kind and not just by name. If a container declares elements of class "shape" and
// "circle" has "shape" as base, asking for circles finds the "shape" entry and its key.
const ScriptElementDef* ScriptDictionary::element(const ScriptClassDef* cls, const ScriptClassDef* elementClass) const
{
    // An element of the class itself or of one of its base classes.
    for (int guard = 0; cls && guard < 64; ++guard, cls = baseClass(cls))
        for (const auto& e : cls->elements) {
            const ScriptClassDef* declared = classByTerm(e.classTerm);
            if (declared && isKindOf(elementClass, declared))
                return &e;
        }
    return nullptr;
}

// Returns null for an unknown term; like property(), it expects the stored form of the term.
const ScriptPropertyDef* ScriptDictionary::anyProperty(const QString& term) const
{
    return m_anyProperty.value(term, nullptr);
}

const std::vector<ScriptDictionary::Term>* ScriptDictionary::termsStartingWith(const QString& word) const
{
    const auto it = m_terms.find(word);
    return it == m_terms.end() ? nullptr : &*it;
}

// Searches the classes in resource order without looking at which class the key belongs to, so a
// key shared by two classes yields the first one's term.
QString ScriptDictionary::termForKey(const QString& key, bool element) const
{
    for (const auto& cls : m_classes) {
        if (element) {
            for (const auto& e : cls.elements)
                if (e.key == key)
                    return e.classTerm;
        } else {
            for (const auto& p : cls.properties)
                if (p.key == key)
                    return p.term;
        }
    }
    return {};
}
