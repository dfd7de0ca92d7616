/*
 * Builds, prints and resolves chains of object references, each link pointing to its container and
 * the outermost to the application or to nothing. The factories fill in a link before handing it
 * out as const, so chains can share containers. Printing runs from the innermost link outwards,
 * while resolving recurses to the outermost first and comes back in through the live objects. Keys
 * drive the lookup; terms serve only the text.
 */
#include "platform/scripting/ScriptSpecifier.h"

#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptQuoting.h"

namespace {
std::shared_ptr<ScriptSpecifier> make() { return std::make_shared<ScriptSpecifier>(); }
}

ScriptSpecifierRef ScriptSpecifier::application(const QString& name)
{
    auto s = make();
    s->m_form = Form::Application;
    s->m_name = name;
    return s;
}

// A specifier for something held under `key` by `container`.
std::shared_ptr<ScriptSpecifier> ScriptSpecifier::element(Form form, ScriptSpecifierRef container, const QString& key,
                                                          const QString& term)
{
    auto s = make();
    s->m_form = form;
    s->m_container = std::move(container);
    s->m_key = key;
    s->m_term = term;
    return s;
}

ScriptSpecifierRef ScriptSpecifier::property(ScriptSpecifierRef container, const QString& key, const QString& term)
{
    return element(Form::Property, std::move(container), key, term);
}

ScriptSpecifierRef ScriptSpecifier::index(ScriptSpecifierRef container, const QString& key, const QString& classTerm, qint64 index)
{
    // element() returns a non-const pointer so that the form's extra field can still be set here.
    auto s = element(Form::Index, std::move(container), key, classTerm);
    s->m_index = index;
    return s;
}

ScriptSpecifierRef ScriptSpecifier::named(ScriptSpecifierRef container, const QString& key, const QString& classTerm, const QString& name)
{
    auto s = element(Form::Name, std::move(container), key, classTerm);
    s->m_name = name;
    return s;
}

ScriptSpecifierRef ScriptSpecifier::every(ScriptSpecifierRef container, const QString& key, const QString& pluralTerm)
{
    return element(Form::Every, std::move(container), key, pluralTerm);
}

QString ScriptSpecifier::text() const
{
    QString head;
    // Without a term the raw key is printed, so a chain that never went through withTerms() still
    // gives text.
    const QString term = m_term.isEmpty() ? m_key : m_term;
    switch (m_form) {
    case Form::Application:
        return QStringLiteral("application ") + appleScriptQuoted(m_name);
    case Form::Property: head = term; break;
    case Form::Index: head = term + QLatin1Char(' ') + QString::number(m_index); break;
    case Form::Name: head = term + QLatin1Char(' ') + appleScriptQuoted(m_name); break;
    case Form::Every: head = QStringLiteral("every ") + term; break;
    }
    // The application is left out as a container: the first document reads "document 1", with no
    // "of application" after it.
    if (m_container && m_container->form() != Form::Application)
        return head + QStringLiteral(" of ") + m_container->text();
    return head;
}

std::shared_ptr<ScriptableObject> ScriptSpecifier::resolve(const std::shared_ptr<ScriptableObject>& root) const
{
    if (m_form == Form::Application)
        return root;
    // A link without a container is looked up directly in `root`.
    const auto container = m_container ? m_container->resolve(root) : root;
    if (!container)
        return nullptr;
    switch (m_form) {
    case Form::Property: {
        QVariant value;
        if (!container->scriptingValue(m_key, &value))
            return nullptr;
        if (value.canConvert<ScriptableObjectPtr>())
            return value.value<ScriptableObjectPtr>();
        if (auto* object = qobject_cast<ScriptableObject*>(value.value<QObject*>()))
            return object->shared_from_this();
        return nullptr;
    }
    case Form::Index: {
        const qsizetype count = container->scriptingCount(m_key);
        // Script indexes start at 1 and negative ones count from the end: with three elements, 1
        // gives 0 and -1 gives 2, while 0 and -4 both give -1 and are rejected below.
        const qsizetype i = m_index < 0 ? count + m_index : m_index - 1;
        if (i < 0 || i >= count)
            return nullptr;
        return container->scriptingObjectAt(m_key, i);
    }
    case Form::Name: {
        const qsizetype count = container->scriptingCount(m_key);
        for (qsizetype i = 0; i < count; ++i) {
            auto object = container->scriptingObjectAt(m_key, i);
            QVariant name;
            // The match is exact and case-sensitive; among duplicates the lowest index wins, and
            // objects without a name are passed over.
            if (object && object->scriptingValue(QStringLiteral("name"), &name) && name.toString() == m_name)
                return object;
        }
        return nullptr;
    }
    // Every stands for many objects, so it yields none, and neither does a chain that has it as a
    // container.
    default:
        return nullptr;
    }
}

ScriptSpecifierRef ScriptSpecifier::withTerms(const ScriptDictionary& dictionary) const
{
    // Links may be shared between chains, so the terms go into a copy and each container is copied
    // in turn.
    auto copy = std::make_shared<ScriptSpecifier>(*this);
    if (m_container)
        copy->m_container = m_container->withTerms(dictionary);
    // Terms already present are kept; the flag is true for element forms and false for properties.
    if (copy->m_term.isEmpty() && m_form != Form::Application)
        copy->m_term = dictionary.termForKey(m_key, m_form != Form::Property);
    return copy;
}
