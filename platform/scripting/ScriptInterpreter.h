/*
 * Declares an evaluator that walks a tree of ScriptNode objects: the exec methods take statement
 * nodes and return nothing, while the eval methods turn a node into a ScriptValue. Results and
 * context travel between them through members instead of parameters, chiefly the vectors of
 * frames, tells, values and timeouts. The program is held as shared and const, so one compiled
 * program can serve several interpreters. The environment is held by reference and must outlive
 * the interpreter.
 */
#pragma once
// Runs a compiled program: statements, expressions, references into the
// object model, and commands (each executed on the main thread; a suspended
// command makes the script wait with the current timeout).

#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptValue.h"

#include <QHash>

#include <memory>
#include <vector>

class ScriptingEnvironment;
class ScriptApplication;
class ScriptCommand;

struct ScriptRunOptions {
    bool record = true;
    double defaultTimeout = 120.0;
};

class ScriptInterpreter {
public:
    ScriptInterpreter(std::shared_ptr<const ScriptProgram> program, ScriptingEnvironment& environment, ScriptRunOptions options);
    ~ScriptInterpreter();
    // The result of the last statement; throws ScriptException.
    ScriptValue run();

private:
    // The application pointer is raw and Tell has no destructor, so dropping an entry never frees
    // the application.
    struct Tell {
        ScriptApplication* application;
        ScriptValue target;
    };
    using Frame = QHash<QString, ScriptValue>;

    void exec(const ScriptNode& n);
    void execBlock(const ScriptNode* block);
    void execTry(const ScriptNode& n);
    void execRepeat(const ScriptNode& n);
    void assign(const ScriptNode& target, const ScriptValue& value);
    ScriptValue eval(const ScriptNode& n);
    ScriptValue evalAny(const ScriptNode& n);
    ScriptValue evalBinary(const ScriptNode& n);
    ScriptValue evalProperty(const ScriptNode& n);
    ScriptValue evalElements(const ScriptNode& n, bool* isList = nullptr);
    ScriptValue evalWhose(const ScriptNode& n);
    ScriptValue evalCount(const ScriptNode& n);
    ScriptValue evalCommand(const ScriptNode& n);
    ScriptValue evalStandard(const ScriptNode& n);
    ScriptValue evalDialog(const ScriptNode& n);
    ScriptValue callHandler(const ScriptNode& n);

    ScriptValue container(const ScriptNode& n, int slot);
    ScriptValue implicitTarget() const;
    ScriptApplication* currentApplication() const;
    ScriptApplication* applicationOf(const ScriptableObject& object) const;
    std::shared_ptr<ScriptableObject> liveObject(const ScriptValue& value) const;
    ScriptValue propertyOf(const ScriptValue& container, const QString& term, bool userLabel, const ScriptDictionary* dictionary);
    void setPropertyOf(const ScriptValue& container, const QString& term, bool userLabel, const ScriptValue& value,
                       const ScriptDictionary* dictionary);
    void setObjectProperty(const std::shared_ptr<ScriptableObject>& object, const ScriptValue& ref, const QString& term,
                           const QString& key, const ScriptValue& value, ScriptApplication* application);
    ScriptValue coerceToType(const ScriptValue& value, const QString& type, const ScriptDictionary* dictionary) const;
    ScriptValue executeCommand(const std::shared_ptr<ScriptCommand>& command);
    double currentTimeout() const;
    // Needs at least one entry in m_frames, as back() on an empty vector is undefined.
    Frame& frame() { return *m_frames.back(); }

    std::shared_ptr<const ScriptProgram> m_program;
    ScriptingEnvironment& m_environment;
    ScriptRunOptions m_options;
    Frame m_globals;
    // Holds pointers, so a Frame reference taken from frame() stays valid when the vector grows.
    // Each pointed-to frame must outlive its entry.
    std::vector<Frame*> m_frames;
    std::vector<Tell> m_tells;
    std::vector<ScriptValue> m_its;
    std::vector<double> m_timeouts;
    ScriptValue m_result;
    int m_callDepth = 0;
    // Declared last, so its destructor runs first, before those of the result, the stacks and the
    // globals above it.
    ScriptCycleCollector m_cycles;
};
