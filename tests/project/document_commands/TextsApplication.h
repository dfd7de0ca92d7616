#pragma once
// The model's scripting dictionary, with an application class over one
// document, a document class and a "smart merge" that gives back its
// assets, for running the generated texts in tests.

#include "platform/foundation/PropertyList.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/Document.h"
#include "project/document/DocumentScripting.h"

#include <QFile>

#include <gtest/gtest.h>

namespace CommandsTest {

// The application scripts talk to: one document, the test's.
class TextsRoot : public ScriptableObject {
public:
    QBL_CLASS(TextsRoot)
    std::weak_ptr<Document> document;
    bool isScriptingRoot() const override { return true; }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }
    qsizetype scriptingCount(const QString& key) const override
    {
        return key == QLatin1String("documents") ? 1 : ScriptableObject::scriptingCount(key);
    }
    std::shared_ptr<ScriptableObject> scriptingObjectAt(const QString& key, qsizetype index) const override
    {
        if (key == QLatin1String("documents"))
            return index == 0 ? document.lock() : nullptr;
        return ScriptableObject::scriptingObjectAt(key, index);
    }
};

// "smart merge" as the texts use it: its assets come back as they went in.
class PassThroughMerge : public ScriptCommand {
public:
    QBL_CLASS(PassThroughMerge)
    ScriptValue performDefaultImplementation() override { return directParameter(); }
};


// The model's dictionary with the application and document classes and a
// pass-through "smart merge", over one document.
struct TextsApplication {
    std::shared_ptr<TextsRoot> root = std::make_shared<TextsRoot>();
    ScriptingEnvironment environment;

    // `extraCommands`: more command entries of the dictionary's form.
    explicit TextsApplication(const DocumentPtr& document, const QVariantList& extraCommands = {})
    {
        root->document = document;
        QFile file(QString::fromLatin1(DocumentScripting::DictionaryPath));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QVariantMap plist = PropertyList::read(file.readAll()).toMap();
        QVariantList classes = plist.value("classes").toList();
        classes.append(QVariantMap{{"className", "TextsRoot"}, {"term", "application"}, {"plural", "applications"},
                                   {"elements", QVariantList{QVariantMap{{"class", "document"}, {"key", "documents"}}}}});
        // The document's part of the shell's dictionary that the texts use.
        classes.append(QVariantMap{
            {"className", "Document"}, {"term", "document"}, {"plural", "documents"},
            {"elements", QVariantList{QVariantMap{{"class", "workspace"}, {"key", "workspaces"}},
                                      QVariantMap{{"class", "asset"}, {"key", "assets"}}}},
            {"properties", QVariantList{QVariantMap{{"term", "current workspace"}, {"key", "currentWorkspace"},
                                                    {"type", "workspace"}, {"access", "rw"}}}}});
        plist.insert("classes", classes);
        QVariantList commands = plist.value("commands").toList();
        commands.append(QVariantMap{{"term", "smart merge"}, {"kind", "command class"}, {"className", "PassThroughMerge"},
                                    {"directParameter", QVariantMap{{"type", "any"}}}});
        commands += extraCommands;
        plist.insert("commands", commands);
        const auto dictionary = ScriptDictionary::fromPropertyList(plist);
        EXPECT_TRUE(dictionary);
        environment.setApplication(std::make_shared<ScriptApplication>("Sonavel", dictionary, root, &ScriptHandlers::shared()));
    }
    Script::Options options(double timeout = 120) const
    {
        Script::Options o;
        o.environment = const_cast<ScriptingEnvironment*>(&environment);
        o.record = false;
        o.defaultTimeout = timeout;
        return o;
    }
};

}  // namespace CommandsTest


// In one file of each executable that uses them.
#define COMMANDS_TEST_REGISTER_TEXTS_APPLICATION                                                    \
    static const ClassRegistration<CommandsTest::TextsRoot, ScriptableObject> s_textsRootRegistration;   \
    static const ClassRegistration<CommandsTest::PassThroughMerge, ScriptCommand> s_passThroughRegistration;
