#pragma once
// Tokens of the script language: words (case-insensitive), numbers, strings
// with their escapes, operator symbols and line ends. Terminology is matched
// on word sequences by the parser (longest match).

#include "platform/scripting/ScriptError.h"

#include <QString>

#include <vector>

struct ScriptToken {
    enum class Type { Word, Integer, Real, String, Symbol, LineEnd, End };
    Type type = Type::End;
    QString text;   // the word in lower case, the symbol, or the string's value
    QString raw;    // as written (words and numbers)
    qint64 integer = 0;
    double real = 0;
    bool piped = false;  // |identifier|: never a term
    qsizetype start = 0;
    qsizetype end = 0;
};

// Throws ScriptException (-2741) for malformed text.
std::vector<ScriptToken> tokenizeScript(const QString& source);
