/*
 * Maps script error numbers to the text shown when an error carries no message of its own.
 * ScriptException calls it for an empty message, so its result must never be empty.
 */
#include "platform/scripting/ScriptError.h"

QString ScriptError::defaultMessage(int number)
{
    using namespace ScriptErrorNumber;
    switch (number) {
    case outOfMemory: return QStringLiteral("Out of memory.");
    case userCancelled: return QStringLiteral("User canceled.");
    case applicationNotRunning: return QStringLiteral("Application isn’t running.");
    case cantCoerce: return QStringLiteral("Can’t make some data into the expected type.");
    case missingParameter: return QStringLiteral("Some parameter is missing for a command.");
    case notUnderstood: return QStringLiteral("The object doesn’t understand the message.");
    case timedOut: return QStringLiteral("AppleEvent timed out.");
    case invalidIndex: return QStringLiteral("Invalid index.");
    case cantGet: return QStringLiteral("Can’t get the object.");
    case handlerFailed: return QStringLiteral("AppleEvent handler failed.");
    case cantSet: return QStringLiteral("Can’t set the value.");
    case errorDefault: return QStringLiteral("An error occurred.");
    case stackOverflow: return QStringLiteral("Stack overflow.");
    // Both syntax numbers share one text; they stay apart only by number.
    case syntaxExpected:
    case syntaxError: return QStringLiteral("Syntax error.");
    case undefinedVariable: return QStringLiteral("The variable is not defined.");
    // Scripts may raise numbers of their own choosing, so an unknown one is no mistake and is
    // simply named in the text, as in "An error of type 42 has occurred."
    default: return QStringLiteral("An error of type %1 has occurred.").arg(number);
    }
}
