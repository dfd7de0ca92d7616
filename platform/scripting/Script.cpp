/*
 * Compiles source text at most once and runs the resulting program, either on the calling thread
 * or on the script thread pool. The constructor settles the final text and the environment,
 * compile keeps the program or its error, and each run builds a new ScriptInterpreter around that
 * program. Exceptions from a run become a ScriptError, which platformError and
 * errorDictionaryDescription then convert for callers and for the log.
 */
#include "platform/scripting/Script.h"

#include "platform/scripting/ScriptInterpreter.h"
#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <QDebug>

namespace {
// Walks nested lists depth first and keeps their order. A result of {a, {b, 5}} gives a and b;
// values that are not objects are dropped.
void collectObjects(const ScriptValue& v, std::vector<std::shared_ptr<ScriptableObject>>& out)
{
    if (v.kind() == ScriptValue::Kind::List) {
        for (const auto& item : *v.listData())
            collectObjects(item, out);
    } else if (auto object = v.objectValue()) {
        out.push_back(object);
    }
}
}

std::shared_ptr<Script> Script::scriptWithSource(const QString& source) { return scriptWithSource(source, Options{}); }

std::shared_ptr<Script> Script::scriptWithSource(const QString& source, const Options& options)
{
    // Only the factories turn empty text away; the constructors accept it.
    if (source.isEmpty())
        return nullptr;
    return std::make_shared<Script>(source, options);
}

Script::Script(const QString& source) : Script(source, Options{}) {}

Script::Script(const QString& source, const Options& options) : m_options(options)
{
    // The line breaks around the source keep a comment on its last line from swallowing "end
    // tell". Both markers are filled in one pass, so a %1 or %2 inside the source stays as
    // written.
    m_source = options.wrap ? QStringLiteral("tell application \"%1\"\n%2\nend tell").arg(QLatin1String(ScriptingEnvironment::applicationName), source)
                            : source;
    // The environment is a plain pointer that the script does not own. It must outlive the script
    // and its asynchronous runs.
    if (!m_options.environment)
        m_options.environment = &ScriptingEnvironment::shared();
}

Script::~Script() = default;

bool Script::compile(PlatformError* error)
{
    if (!m_compiled) {
        // Set before the attempt so that a failure is remembered too: a later call returns the
        // same error without compiling again.
        m_compiled = true;
        try {
            m_program = compileScript(m_source, *m_options.environment);
        } catch (const ScriptException& e) {
            m_compileError = e.error;
        }
    }
    // The caller's error is written only on failure and is left untouched on success.
    if (!m_program && error)
        *error = platformError(m_compileError);
    return m_program != nullptr;
}

ScriptValue Script::run(ScriptError* error)
{
    if (!compile()) {
        if (error)
            *error = m_compileError;
        return {};
    }
    try {
        ScriptInterpreter interpreter(m_program, *m_options.environment, {m_options.record, m_options.defaultTimeout});
        return interpreter.run();
    } catch (const ScriptException& e) {
        if (error)
            *error = e.error;
    } catch (const std::exception&) {
        // Other C++ exceptions reach the caller as a general handler failure; their own text is
        // not passed on.
        if (error)
            *error = {ScriptErrorNumber::handlerFailed, ScriptError::defaultMessage(ScriptErrorNumber::handlerFailed)};
    }
    // A failed run gives the same empty value a script may return normally, so callers have to
    // look at the error to tell them apart.
    return {};
}

ScriptValue Script::execute(ScriptError* error) { return run(error); }

std::vector<std::shared_ptr<ScriptableObject>> Script::executeSynchronously(PlatformError* error)
{
    ScriptError scriptError;
    const ScriptValue result = run(&scriptError);
    // An empty vector without an error is a normal outcome, for example when the script returns a
    // number.
    if (!scriptError.isNull()) {
        if (error)
            *error = platformError(scriptError);
        return {};
    }
    std::vector<std::shared_ptr<ScriptableObject>> objects;
    collectObjects(result, objects);
    return objects;
}

void Script::executeAsynchronously(std::function<void(const ScriptValue&, const ScriptError&)> completion)
{
    // Compiling here, before the work is queued, means the pool thread never touches this object's
    // members.
    compile();
    // The run keeps what it needs alive: the program and the options.
    auto program = m_program;
    const ScriptError compileError = m_compileError;
    const Options options = m_options;
    // The lambda captures copies and not this, so the Script may be destroyed while its run is
    // still queued or active.
    ScriptThreadPool::shared().start([program, compileError, options, completion] {
        ScriptValue result;
        // Starts from the compile error, so when there is no program the run is skipped and that
        // error is what gets logged and passed on.
        ScriptError error = compileError;
        if (program) {
            try {
                ScriptInterpreter interpreter(program, *options.environment, {options.record, options.defaultTimeout});
                result = interpreter.run();
            } catch (const ScriptException& e) {
                error = e.error;
            } catch (const std::exception&) {
                error = {ScriptErrorNumber::handlerFailed, ScriptError::defaultMessage(ScriptErrorNumber::handlerFailed)};
            }
        }
        if (!error.isNull())
            qWarning().noquote() << QStringLiteral("AppleScript error: %1").arg(errorDictionaryDescription(error));
        if (completion)
            completion(result, error);
    });
}

void Script::cancelAllWaits() { ScriptThreading::cancelAllWaits(); }

PlatformError Script::platformError(const ScriptError& error)
{
    PlatformError e;
    e.domain = QStringLiteral("Script");
    e.code = error.number;
    e.userInfo.insert(QStringLiteral("NSAppleScriptErrorNumber"), error.number);
    e.userInfo.insert(QStringLiteral("NSAppleScriptErrorMessage"), error.message);
    e.userInfo.insert(QStringLiteral("NSAppleScriptErrorBriefMessage"), error.message);
    // A negative start means the error has no position, and the range is then omitted. A start of
    // 12 and an end of 17 give location 12 and length 5; an end before the start gives length 0.
    if (error.rangeStart >= 0)
        e.userInfo.insert(QStringLiteral("NSAppleScriptErrorRange"),
                          QVariantMap{{QStringLiteral("location"), qint64(error.rangeStart)},
                                      {QStringLiteral("length"), qint64(std::max<qsizetype>(0, error.rangeEnd - error.rangeStart))}});
    e.userInfo.insert(QStringLiteral("NSLocalizedDescription"), error.message);
    return e;
}

QString Script::errorDictionaryDescription(const ScriptError& error)
{
    QString text = QStringLiteral("{\n");
    text += QStringLiteral("    NSAppleScriptErrorBriefMessage = \"%1\";\n").arg(error.message);
    text += QStringLiteral("    NSAppleScriptErrorMessage = \"%1\";\n").arg(error.message);
    text += QStringLiteral("    NSAppleScriptErrorNumber = %1;\n").arg(error.number);
    // Follows the same rule as platformError: no range line without a position, otherwise for
    // example {12, 5}.
    if (error.rangeStart >= 0)
        text += QStringLiteral("    NSAppleScriptErrorRange = \"NSRange: {%1, %2}\";\n")
                    .arg(error.rangeStart)
                    .arg(std::max<qsizetype>(0, error.rangeEnd - error.rangeStart));
    return text + QLatin1Char('}');
}
