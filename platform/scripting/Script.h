#pragma once
// A script of the application: the caller's text wrapped in a tell block
// addressed to the application, compiled before it runs, and run either
// synchronously on the caller's (main) thread or asynchronously on the small
// script thread pool, every command executing on the main thread.

#include "platform/foundation/PlatformError.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ScriptableObject;
class ScriptingEnvironment;
struct ScriptProgram;

class Script {
public:
    struct Options {
        bool wrap = true;              // false: the text is run as it stands (URL scripts bring their own blocks)
        bool record = true;            // the recording hook sees each command
        double defaultTimeout = 120.0; // seconds a suspended command may take outside any `with timeout`
        ScriptingEnvironment* environment = nullptr;  // the shared one when none
    };

    // None for empty text.
    static std::shared_ptr<Script> scriptWithSource(const QString& source);
    static std::shared_ptr<Script> scriptWithSource(const QString& source, const Options& options);
    explicit Script(const QString& source);
    Script(const QString& source, const Options& options);
    ~Script();

    // The text that runs (with the wrapper).
    const QString& source() const { return m_source; }

    // Compiles once; a syntax error gives its (negative) number and runs nothing.
    bool compile(PlatformError* error = nullptr);

    // The objects the script's result designates (an object or a list of
    // objects; none for any other result). Errors: domain "Script", code the
    // script error number, user info with "NSAppleScriptErrorNumber",
    // "NSAppleScriptErrorMessage" and "NSAppleScriptErrorRange".
    std::vector<std::shared_ptr<ScriptableObject>> executeSynchronously(PlatformError* error = nullptr);
    // The result value itself (tests, the URL handler).
    ScriptValue execute(ScriptError* error = nullptr);
    // Returns at once; failures are logged as "AppleScript error: %@". The
    // completion, when given, is called on the script thread at the end.
    void executeAsynchronously(std::function<void(const ScriptValue&, const ScriptError&)> completion = {});

    // Application quit: every waiting script ends with -128.
    static void cancelAllWaits();
    static PlatformError platformError(const ScriptError& error);
    // The text of "AppleScript error: %@" for an error (its dictionary form).
    static QString errorDictionaryDescription(const ScriptError& error);

private:
    ScriptValue run(ScriptError* error);

    QString m_source;
    Options m_options;
    std::shared_ptr<const ScriptProgram> m_program;
    ScriptError m_compileError;
    bool m_compiled = false;
};
