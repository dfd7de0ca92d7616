#pragma once
// Canonical object specifiers: how an object is named from the application
// down ("layer 2 of workspace 1 of document 1"), for recording text, error
// texts and script results.

#include <QString>

#include <memory>

class ScriptableObject;
class ScriptDictionary;
class ScriptSpecifier;
using ScriptSpecifierRef = std::shared_ptr<const ScriptSpecifier>;

class ScriptSpecifier {
public:
    enum class Form { Application, Property, Index, Name, Every };

    static ScriptSpecifierRef application(const QString& name);
    static ScriptSpecifierRef property(ScriptSpecifierRef container, const QString& key, const QString& term);
    static ScriptSpecifierRef index(ScriptSpecifierRef container, const QString& key, const QString& classTerm, qint64 index);
    static ScriptSpecifierRef named(ScriptSpecifierRef container, const QString& key, const QString& classTerm, const QString& name);
    static ScriptSpecifierRef every(ScriptSpecifierRef container, const QString& key, const QString& pluralTerm);

    Form form() const { return m_form; }
    const ScriptSpecifierRef& container() const { return m_container; }
    const QString& key() const { return m_key; }
    const QString& term() const { return m_term; }
    qint64 index() const { return m_index; }
    const QString& name() const { return m_name; }

    // "layer 2 of workspace 1 of document 1"; the application itself reads
    // "application \"Sonavel\"" and ends every chain.
    QString text() const;
    // The same chain with the dictionary's terms filled in where the model
    // gave only keys (canonical specifiers come from objects, which know keys).
    ScriptSpecifierRef withTerms(const ScriptDictionary& dictionary) const;
    // Walks the chain from `root` through the scripting accessors; none when
    // any step fails.
    std::shared_ptr<ScriptableObject> resolve(const std::shared_ptr<ScriptableObject>& root) const;

private:
    static std::shared_ptr<ScriptSpecifier> element(Form form, ScriptSpecifierRef container, const QString& key,
                                                    const QString& term);

    Form m_form = Form::Application;
    ScriptSpecifierRef m_container;
    QString m_key;
    QString m_term;
    qint64 m_index = 0;
    QString m_name;
};
