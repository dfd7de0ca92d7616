#pragma once
// What scripts can reach: the application itself (its dictionary, its
// application object and the command handlers of its classes) and the
// adapters registered for the few other applications that generated texts
// address. Plus the hooks the application installs: the recording observer,
// `display dialog` and `log`.

#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptValue.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class ScriptableObject;
class ScriptCommand;

using ScriptHandler = std::function<ScriptValue(ScriptCommand&)>;

// Command handlers by (registry class name, command term); looked up along the
// registry's superclass chain.
class ScriptHandlers {
public:
    static ScriptHandlers& shared();
    void registerHandler(const QString& className, const QString& commandTerm, ScriptHandler handler);
    ScriptHandler handler(const QString& className, const QString& commandTerm) const;

private:
    mutable std::mutex m_lock;
    QHash<QString, ScriptHandler> m_handlers;
};

class ScriptApplication {
public:
    ScriptApplication(const QString& name, std::shared_ptr<const ScriptDictionary> dictionary,
                      std::shared_ptr<ScriptableObject> root, ScriptHandlers* handlers = nullptr);
    // The dictionary made when it is first needed (on any thread), so that a
    // program's start does not read its terminology.
    ScriptApplication(const QString& name, std::function<std::shared_ptr<const ScriptDictionary>()> makeDictionary,
                      std::shared_ptr<ScriptableObject> root, ScriptHandlers* handlers = nullptr);
    virtual ~ScriptApplication();

    const QString& name() const { return m_name; }
    const ScriptDictionary* dictionary() const;
    const std::shared_ptr<ScriptableObject>& root() const { return m_root; }
    ScriptHandlers& handlers() const { return *m_handlers; }

    // A `tell` block addressed to this application begins (main thread): the
    // object the block talks to. An application that collects what a block
    // makes (Mail) gives each block an object of its own, so that nothing a
    // block made outlives it, whatever ends the block.
    virtual std::shared_ptr<ScriptableObject> beginTell() { return m_root; }
    // The block's statements all ran (main thread); `target` is what
    // beginTell gave it. A block ended by an error only drops its target.
    virtual void tellEnded(const std::shared_ptr<ScriptableObject>& target) { (void)target; }

private:
    QString m_name;
    std::function<std::shared_ptr<const ScriptDictionary>()> m_makeDictionary;
    mutable std::once_flag m_dictionaryMade;
    mutable std::shared_ptr<const ScriptDictionary> m_dictionary;
    std::shared_ptr<ScriptableObject> m_root;
    ScriptHandlers* m_handlers;
};

// The recording hook: sees every command once, before it executes.
class ScriptEventObserver {
public:
    virtual ~ScriptEventObserver() = default;
    virtual void willExecute(const ScriptCommand& command) = 0;
};

class ScriptingEnvironment {
public:
    static ScriptingEnvironment& shared();

    // The application itself ("Sonavel"); `tell application` with its name,
    // `me` and `current application` reach it.
    void setApplication(std::shared_ptr<ScriptApplication> application);
    std::shared_ptr<ScriptApplication> ownApplication() const;
    void addAdapter(std::shared_ptr<ScriptApplication> adapter);
    // By name, case-insensitive: the application itself or an adapter.
    std::shared_ptr<ScriptApplication> application(const QString& name) const;
    // The application whose dictionary describes the object's class.
    std::shared_ptr<ScriptApplication> applicationForObject(const ScriptableObject& object) const;

    void setObserver(std::shared_ptr<ScriptEventObserver> observer);
    std::shared_ptr<ScriptEventObserver> observer() const;

    // `display dialog text` with its labelled options (a record); the result
    // record ({button returned:…}). Without a hook the dialog is refused (-128).
    using DialogHook = std::function<ScriptValue(const QString& text, const ScriptValue& options)>;
    void setDialogHook(DialogHook hook);
    DialogHook dialogHook() const;
    // `log`: without a hook the text goes to the debug log.
    using LogHook = std::function<void(const QString&)>;
    void setLogHook(LogHook hook);
    LogHook logHook() const;

    static constexpr const char* applicationName = "Sonavel";

private:
    mutable std::mutex m_lock;
    std::shared_ptr<ScriptApplication> m_own;
    QHash<QString, std::shared_ptr<ScriptApplication>> m_adapters;
    std::shared_ptr<ScriptEventObserver> m_observer;
    DialogHook m_dialog;
    LogHook m_log;
};
