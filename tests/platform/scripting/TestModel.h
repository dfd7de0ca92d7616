#pragma once
// A small object model for the scripting tests: application, documents,
// workspaces, layers, labels, effects, automations, channels, assets and
// renders, with generic property and element storage, plus the dictionary
// that describes it and handlers that record what they were asked.

#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <vector>

class TestObject : public ScriptableObject {
    Q_OBJECT
public:
    QBL_CLASS(TestObject)
    TestObject() = default;

    QVariantMap properties;  // scripting key -> value (objects as ScriptableObjectPtr)
    QHash<QString, std::vector<ScriptableObjectPtr>> elements;

    bool scriptingValue(const QString& key, QVariant* value) const override;
    bool setScriptingValue(const QString& key, const QVariant& value, QString* reason) override;
    qsizetype scriptingCount(const QString& key) const override;
    ScriptableObjectPtr scriptingObjectAt(const QString& key, qsizetype index) const override;
    bool insertScriptingObject(const QString& key, const ScriptableObjectPtr& object, qsizetype index) override;
    bool removeScriptingObjectAt(const QString& key, qsizetype index) override;
    ScriptableObjectPtr scriptingCopy() const override;
    bool isScriptingRoot() const override { return className() == QLatin1String("TestApplication"); }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }

    std::shared_ptr<TestObject> at(const QString& key, qsizetype index) const;
    qsizetype count(const QString& key) const { return qsizetype(elements.value(key).size()); }
    QVariant get(const QString& key) const { return properties.value(key); }
    void add(const QString& key, const std::shared_ptr<TestObject>& child);
    void setObject(const QString& key, const std::shared_ptr<TestObject>& child, bool owned);
};

#define TEST_CLASS(Name)                  \
    class Name : public TestObject {      \
    public:                               \
        QBL_CLASS(Name)                   \
        Name();                           \
    };
TEST_CLASS(TestApplication)
TEST_CLASS(TestDocument)
TEST_CLASS(TestWorkspace)
TEST_CLASS(TestLayer)
TEST_CLASS(TestLabel)
TEST_CLASS(TestEffect)
TEST_CLASS(TestAutomation)
TEST_CLASS(TestChannel)
TEST_CLASS(TestAsset)
TEST_CLASS(TestRender)
#undef TEST_CLASS

// What the handlers were asked, in order.
struct TestCall {
    QString term;
    QString receiver;  // specifier text
    QVariantMap arguments;
};

class TestModel {
public:
    TestModel();  // a fresh model installed into `environment`
    ~TestModel();

    ScriptingEnvironment environment;
    std::shared_ptr<TestApplication> application;
    std::shared_ptr<ScriptApplication> scriptApplication;

    std::shared_ptr<TestObject> document(int i = 0) const { return application->at(QStringLiteral("documents"), i); }
    std::shared_ptr<TestObject> workspace(int i = 0) const { return document()->at(QStringLiteral("workspaces"), i); }
    std::shared_ptr<TestObject> layer(int w, int l) const { return workspace(w)->at(QStringLiteral("layers"), l); }

    static std::vector<TestCall> calls();
    static void clearCalls();
    static void record(const ScriptCommand& command);
    // How suspending handlers resume: on the main thread later, or from a worker thread.
    enum class Resume { Immediately, Later, FromWorker, Never };
    static std::atomic<Resume> resumeMode;
    static std::shared_ptr<ScriptCommand> lastSuspended;
};

// The dictionary of the test model (built as a property list, written and
// read back through the resource loader).
QVariantMap testDictionaryPropertyList();
