// The compiler: tokens to syntax tree, with terminology matched longest-first
// against the language's phrases and the dictionary of the application the
// enclosing `tell` addresses.

#include "platform/scripting/ScriptLexer.h"
#include "platform/scripting/ScriptLimits.h"
#include "platform/scripting/ScriptProgram.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <QHash>
#include <QSet>

#include <array>
#include <cstddef>
#include <new>

namespace {

using Kind = ScriptNode::Kind;
using NodePtr = std::unique_ptr<ScriptNode>;
using Words = QStringList;

// Words that join or end phrases: never the start of an operand.
const QSet<QString>& reservedWords()
{
    // Built on first use and shared afterwards. Tokens carry their words in lower case, so a plain
    // set lookup is enough. A word listed here can still open a longer phrase, as in "end of", or
    // be one itself, like "exists", so parsePrimary looks at the terminology before it refuses a
    // reserved word.
    static const QSet<QString> words = {
        QStringLiteral("of"), QStringLiteral("in"), QStringLiteral("to"), QStringLiteral("thru"), QStringLiteral("through"),
        QStringLiteral("whose"), QStringLiteral("where"), QStringLiteral("then"), QStringLiteral("else"), QStringLiteral("end"),
        QStringLiteral("and"), QStringLiteral("or"), QStringLiteral("is"), QStringLiteral("isn't"), QStringLiteral("as"),
        QStringLiteral("by"), QStringLiteral("from"), QStringLiteral("at"), QStringLiteral("into"), QStringLiteral("with"),
        QStringLiteral("without"), QStringLiteral("given"), QStringLiteral("equals"), QStringLiteral("contains"),
        QStringLiteral("div"), QStringLiteral("mod"), QStringLiteral("does"), QStringLiteral("doesn't"), QStringLiteral("begins"),
        QStringLiteral("starts"), QStringLiteral("ends"), QStringLiteral("comes"), QStringLiteral("times"), QStringLiteral("on"),
        QStringLiteral("exists"), QStringLiteral("named"), QStringLiteral("seconds"),
    };
    return words;
}

// What a language phrase means to parseLanguage, which needs a case for each value. Several
// phrases may share an id: the nine ordinals do, and LangPhrase::data tells them apart.
enum class Lang {
    True, False, Yes, No, MissingValue, PosixFile, PosixPath, Application, CurrentApplication, Me, It, My, Result,
    Every, First, Last, Middle, Some, Front, Back, Ordinal, EndOf, BeginningOf, NumberOf, Count, Exists, Get, Make,
    Duplicate, Delete, DisplayDialog, Forbidden, RecordTerm, ElementClass, ElementPlural, Space, Tab, Linefeed, Quote, Return, Not,
};

// One phrase, already split into lower-case words so that matchWords can compare it token by
// token. "data" carries the number of an ordinal and is 0 for the other phrases.
struct LangPhrase {
    Words words;
    Lang id;
    int data = 0;
};

const std::vector<LangPhrase>& languagePhrases()
{
    // matchLanguage keeps pointers to these entries in its own static index, so the vector must
    // not change once it is built. The order of the entries is free, because the longest match
    // wins rather than the first.
    static const std::vector<LangPhrase> phrases = [] {
        std::vector<LangPhrase> p;
        auto add = [&](const char* text, Lang id, int data = 0) {
            p.push_back({QString::fromLatin1(text).split(QLatin1Char(' ')), id, data});
        };
        add("true", Lang::True);
        add("false", Lang::False);
        add("yes", Lang::Yes);
        add("no", Lang::No);
        add("missing value", Lang::MissingValue);
        add("posix file", Lang::PosixFile);
        add("posix path", Lang::PosixPath);
        add("application", Lang::Application);
        add("current application", Lang::CurrentApplication);
        add("me", Lang::Me);
        add("it", Lang::It);
        add("my", Lang::My);
        add("result", Lang::Result);
        add("every", Lang::Every);
        add("first", Lang::First);
        add("last", Lang::Last);
        add("middle", Lang::Middle);
        add("some", Lang::Some);
        add("front", Lang::Front);
        add("back", Lang::Back);
        const char* ordinals[] = {"second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};
        // "second" at i = 0 gets 2 and "tenth" at i = 8 gets 10. "first" is not among them: it has
        // its own id and becomes a position, not an index of 1.
        for (int i = 0; i < 9; ++i)
            add(ordinals[i], Lang::Ordinal, i + 2);
        add("end of", Lang::EndOf);
        add("beginning of", Lang::BeginningOf);
        add("number of", Lang::NumberOf);
        add("count", Lang::Count);
        add("exists", Lang::Exists);
        add("get", Lang::Get);
        add("make", Lang::Make);
        add("duplicate", Lang::Duplicate);
        add("delete", Lang::Delete);
        add("display dialog", Lang::DisplayDialog);
        add("button returned", Lang::RecordTerm);
        add("text returned", Lang::RecordTerm);
        add("gave up", Lang::RecordTerm);
        // These phrases are known so that parseLanguage can refuse them by name while compiling.
        // Without the entries, their words would be read as ordinary variables.
        add("do shell script", Lang::Forbidden);
        add("run script", Lang::Forbidden);
        add("load script", Lang::Forbidden);
        add("store script", Lang::Forbidden);
        add("do javascript", Lang::Forbidden);
        add("item", Lang::ElementClass);
        add("character", Lang::ElementClass);
        add("word", Lang::ElementClass);
        add("paragraph", Lang::ElementClass);
        add("items", Lang::ElementPlural);
        add("characters", Lang::ElementPlural);
        add("words", Lang::ElementPlural);
        add("paragraphs", Lang::ElementPlural);
        add("space", Lang::Space);
        add("tab", Lang::Tab);
        add("linefeed", Lang::Linefeed);
        add("quote", Lang::Quote);
        add("return", Lang::Return);
        add("not", Lang::Not);
        return p;
    }();
    return phrases;
}

// Labels of the records `display dialog` gives, as keys.
QString languageRecordKey(const QString& label)
{
    // Maps the spoken label to the key under which the value is stored. parseBraces uses it when a
    // record is written and parseLanguage when a field is read, so both sides agree on the key. An
    // unknown label gives an empty string, which parseBraces takes as "use the label itself".
    if (label == QLatin1String("button returned"))
        return QStringLiteral("buttonReturned");
    if (label == QLatin1String("text returned"))
        return QStringLiteral("textReturned");
    if (label == QLatin1String("gave up"))
        return QStringLiteral("gaveUp");
    return {};
}

// Dropping the last letter is enough for the four plurals in languagePhrases, for example
// "paragraphs" to "paragraph". A plural formed in another way would need its own rule here.
QString singularOfLanguagePlural(const QString& plural) { return plural.left(plural.size() - 1); }

// A spoken comparison and its operator, a ScriptNode::BinaryOp held as int so that parseComparison
// can use -1 for "no operator found".
struct Comparison {
    Words words;
    int op;
};

const std::vector<Comparison>& comparisonPhrases()
{
    using B = ScriptNode::BinaryOp;
    // Phrases here overlap at the front ("is", "is not", "is not in"), and parseComparison settles
    // that by taking the longest match. An entry may therefore stand anywhere in the list.
    static const std::vector<Comparison> phrases = [] {
        std::vector<Comparison> c;
        auto add = [&](const char* text, int op) { c.push_back({QString::fromLatin1(text).split(QLatin1Char(' ')), op}); };
        add("is equal to", B::Equal);
        add("equals", B::Equal);
        add("equal to", B::Equal);
        add("is", B::Equal);
        add("is not", B::NotEqual);
        add("is not equal to", B::NotEqual);
        add("isn't", B::NotEqual);
        add("is greater than or equal to", B::GreaterEqual);
        add("is greater than", B::Greater);
        add("greater than", B::Greater);
        add("comes after", B::Greater);
        add("is less than or equal to", B::LessEqual);
        add("is less than", B::Less);
        add("less than", B::Less);
        add("comes before", B::Less);
        add("contains", B::Contains);
        add("does not contain", B::NotContains);
        add("doesn't contain", B::NotContains);
        add("is in", B::IsIn);
        add("is contained by", B::IsIn);
        add("is not in", B::IsNotIn);
        add("begins with", B::BeginsWith);
        add("starts with", B::BeginsWith);
        add("ends with", B::EndsWith);
        return c;
    }();
    return phrases;
}

// Builds the definition of a built-in command from pairs of label and key: the label is what the
// script writes, the key is what the command node records. Each parameter gets the type "any".
ScriptCommandDef makeStandard(const char* term, bool direct, std::initializer_list<std::pair<const char*, const char*>> labels)
{
    ScriptCommandDef d;
    d.term = QString::fromLatin1(term);
    d.hasDirectParameter = direct;
    d.directOptional = true;
    for (const auto& [label, key] : labels)
        d.parameters.push_back({QString::fromLatin1(label), QString::fromLatin1(key), QStringLiteral("any"), true});
    return d;
}

// The definitions come from ScriptDictionary and are dereferenced at once, so standardCommand must
// know these three terms. parseCommand stores their addresses in nodes, so they must also outlive
// the compiled programs.
const ScriptCommandDef& standardMake() { return *ScriptDictionary::standardCommand(QStringLiteral("make")); }
const ScriptCommandDef& standardDuplicate() { return *ScriptDictionary::standardCommand(QStringLiteral("duplicate")); }
const ScriptCommandDef& standardDelete() { return *ScriptDictionary::standardCommand(QStringLiteral("delete")); }
const ScriptCommandDef& displayDialogDef()
{
    // Static because parseCommand keeps a pointer to the definition in the node, and that pointer
    // is still needed after parsing has ended.
    static const ScriptCommandDef d = makeStandard("display dialog", true,
        {{"buttons", "buttons"}, {"default button", "defaultButton"}, {"cancel button", "cancelButton"},
         {"with title", "title"}, {"with icon", "icon"}, {"giving up after", "givingUpAfter"},
         {"default answer", "defaultAnswer"}});
    return d;
}

// A recursive-descent parser with one cursor, m_pos, over the token list. It never backtracks:
// choices are made by looking ahead, and an error throws right out of the parser. That is why the
// scope and label stacks are popped by plain statements and not by guards. One instance parses one
// script.
class Parser {
public:
    Parser(const QString& source, const ScriptingEnvironment& env, ScriptProgram& program)
        : m_tokens(tokenizeScript(source)), m_env(env), m_program(program)
    {
        // The outermost scope has no dictionary and no application, so only the language's own
        // phrases are terms there. It stays on the stack throughout, which lets dictionary() and
        // node() use back() without a check.
        m_scopes.push_back({nullptr, nullptr});
    }

    // Empties the token list, so it may be called only when parsing is finished: nearly every
    // other method reads m_tokens.
    std::vector<ScriptToken> takeTokens() { return std::move(m_tokens); }

    NodePtr parseScript()
    {
        // An empty stop list marks the top level: there the block ends with the script, and a
        // stray "end" is an error.
        NodePtr block = parseBlock({});
        if (cur().type != ScriptToken::Type::End)
            error(QStringLiteral("Expected end of script but found %1.").arg(describe(cur())));
        return block;
    }

private:
    // The terminology in force inside a "tell". Both pointers are borrowed; m_program.applications
    // keeps the application handles for as long as the program exists.
    struct Scope {
        const ScriptDictionary* dictionary;
        ScriptApplication* application;
    };
    // Counts nested parsing steps, not brackets in the source. One pair of parentheses costs three
    // levels (parseExpression, parseReference, parsePrimary). A statement that begins with 48
    // nested parentheses reaches level 149; a 49th passes 150 and is refused.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser)
        {
            // Both checks run before the increment. If one throws, the guard was never
            // constructed, its destructor does not run, and the count stays right.
            if (p.m_depth + 1 > 150)
                p.error(QStringLiteral("The script is nested too deeply."));
            ScriptLimits::checkStack();
            ++p.m_depth;
        }
        ~DepthGuard() { --p.m_depth; }
    };

    std::vector<ScriptToken> m_tokens;
    // Index of the next token to read. The parser relies on an End token closing the list: the
    // cursor stops there, so cur() needs no bounds check.
    size_t m_pos = 0;
    const ScriptingEnvironment& m_env;
    ScriptProgram& m_program;
    std::vector<Scope> m_scopes;
    std::vector<std::vector<Words>> m_labels;  // innermost command's labels; empty inside brackets
    int m_depth = 0;

    const ScriptToken& cur() const { return m_tokens[m_pos]; }
    // Looking beyond the list gives the last token again. Since that is End and not a word or
    // symbol, a match that runs off the end of the script simply fails.
    const ScriptToken& at(size_t k) const { return m_tokens[std::min(m_pos + k, m_tokens.size() - 1)]; }
    const ScriptDictionary* dictionary() const { return m_scopes.back().dictionary; }

    static QString describe(const ScriptToken& t)
    {
        switch (t.type) {
        case ScriptToken::Type::End: return QStringLiteral("end of script");
        case ScriptToken::Type::LineEnd: return QStringLiteral("end of line");
        // Long strings are cut to 40 characters to keep the message readable.
        case ScriptToken::Type::String: return QStringLiteral("“\"%1\"”").arg(t.text.left(40));
        case ScriptToken::Type::Word:
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real: return QStringLiteral("“%1”").arg(t.raw);
        case ScriptToken::Type::Symbol: return QStringLiteral("“%1”").arg(t.text);
        }
        return {};
    }

    // The error is placed at the current token, so a caller must report before it moves the cursor
    // past the offending one. Callers that need another range throw ScriptException themselves.
    [[noreturn]] void error(const QString& message, int number = ScriptErrorNumber::syntaxError) const
    {
        const ScriptToken& t = cur();
        throw ScriptException(number, message, t.start, t.end);
    }
    // Fails at the current token. The check for neighbouring operands comes first and drops
    // "what": in "set x to a b" the caller asks for the end of the line, but the useful message is
    // that b cannot follow a.
    [[noreturn]] void expected(const QString& what) const
    {
        // Two operands side by side, as in `set x to a b`.
        if (m_pos > 0 && endsOperand(m_tokens[m_pos - 1]) && beginsOperand(cur()))
            error(QStringLiteral("A %1 can’t go after this %2.").arg(tokenClass(cur()), tokenClass(m_tokens[m_pos - 1])),
                  ScriptErrorNumber::syntaxExpected);
        error(QStringLiteral("Expected %1 but found %2.").arg(what, describe(cur())));
    }
    // Judges one token alone, for the error message in expected(). It mirrors beginsOperand except
    // for the brackets: a closing one ends an operand, an opening one begins it.
    static bool endsOperand(const ScriptToken& t)
    {
        switch (t.type) {
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real:
        case ScriptToken::Type::String: return true;
        case ScriptToken::Type::Word: return t.piped || !reservedWords().contains(t.text);
        case ScriptToken::Type::Symbol: return t.text == QLatin1String(")") || t.text == QLatin1String("}");
        default: return false;
        }
    }
    static bool beginsOperand(const ScriptToken& t)
    {
        switch (t.type) {
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real:
        case ScriptToken::Type::String: return true;
        case ScriptToken::Type::Word: return t.piped || !reservedWords().contains(t.text);
        case ScriptToken::Type::Symbol: return t.text == QLatin1String("(") || t.text == QLatin1String("{");
        default: return false;
        }
    }
    // How AppleScript names a token in "A … can’t go after this …".
    static QString tokenClass(const ScriptToken& t)
    {
        switch (t.type) {
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real: return QStringLiteral("number");
        case ScriptToken::Type::String: return QStringLiteral("“\"”");
        case ScriptToken::Type::Word: return QStringLiteral("identifier");
        default: return QStringLiteral("“%1”").arg(t.text);
        }
    }

    // A word written between bars does not match, here as in matchWords and matchPhrase. This is
    // what lets a script use a keyword as a variable name.
    bool isWord(const QString& w, size_t k = 0) const
    {
        const ScriptToken& t = at(k);
        return t.type == ScriptToken::Type::Word && !t.piped && t.text == w;
    }
    bool isSymbol(const char* s, size_t k = 0) const
    {
        const ScriptToken& t = at(k);
        return t.type == ScriptToken::Type::Symbol && t.text == QLatin1String(s);
    }
    bool lineEnds() const
    {
        return cur().type == ScriptToken::Type::LineEnd || cur().type == ScriptToken::Type::End;
    }
    // Number of tokens the words match at offset k (0 when they do not).
    size_t matchWords(const Words& words, size_t k = 0) const
    {
        // Words past the end of the script compare against the End token and fail. An empty word
        // list also returns 0 and so counts as no match.
        for (int i = 0; i < words.size(); ++i) {
            const ScriptToken& t = at(k + size_t(i));
            if (t.type != ScriptToken::Type::Word || t.piped || t.text != words[i])
                return 0;
        }
        return size_t(words.size());
    }
    // matchWords for words joined by single spaces, read in place: splitting
    // the phrase at every try cost the parser a fifth of its time.
    template <class View>
    size_t matchPhrase(View phrase, size_t k = 0) const
    {
        // Walks the phrase and the tokens together. For "on error" the first pass finds the space
        // at 2 and compares "on"; the second starts at 3, finds no further space, compares "error"
        // and returns 2.
        size_t n = 0;
        for (qsizetype from = 0;;) {
            const qsizetype space = phrase.indexOf(QLatin1Char(' '), from);
            const View word = phrase.sliced(from, (space < 0 ? phrase.size() : space) - from);
            const ScriptToken& t = at(k + n);
            if (t.type != ScriptToken::Type::Word || t.piped || t.text != word)
                return 0;
            ++n;
            if (space < 0)
                return n;
            from = space + 1;
        }
    }
    // All or nothing: if a later word of the phrase differs, the cursor has not moved and the
    // caller can try something else.
    bool acceptWords(const char* phrase)
    {
        const size_t n = matchPhrase(QLatin1StringView(phrase));
        if (!n)
            return false;
        m_pos += n;
        return true;
    }
    void expectWords(const char* phrase)
    {
        if (!acceptWords(phrase))
            expected(QStringLiteral("“%1”").arg(QString::fromLatin1(phrase)));
    }
    bool acceptSymbol(const char* s)
    {
        if (!isSymbol(s))
            return false;
        ++m_pos;
        return true;
    }
    void expectSymbol(const char* s)
    {
        if (!acceptSymbol(s))
            expected(QStringLiteral("“%1”").arg(QString::fromLatin1(s)));
    }
    // "the" carries no meaning before a word and is dropped. Before another kind of token it is
    // left in place, so that it is still read as a name.
    void skipThe()
    {
        if (isWord(QStringLiteral("the")) && at(1).type == ScriptToken::Type::Word)
            ++m_pos;
    }
    void expectLineEnd()
    {
        if (cur().type == ScriptToken::Type::LineEnd) {
            ++m_pos;
            return;
        }
        // The end of the script ends the last line too, but it is not consumed, because parseBlock
        // needs to see it.
        if (cur().type == ScriptToken::Type::End)
            return;
        expected(QStringLiteral("end of line"));
    }

    // Creates a node carrying the scope in force at this moment, so a node inside a "tell"
    // remembers its application after the scope has been popped. The end is that of the last token
    // consumed so far; when further tokens are read for the node afterwards, finish() must set it
    // again.
    NodePtr node(Kind kind, qsizetype start) const
    {
        auto n = std::make_unique<ScriptNode>();
        n->kind = kind;
        n->start = start;
        n->end = m_pos > 0 ? m_tokens[m_pos - 1].end : start;
        n->dictionary = dictionary();
        n->application = m_scopes.back().application;
        return n;
    }
    void finish(ScriptNode& n) const { n.end = m_pos > 0 ? m_tokens[m_pos - 1].end : n.start; }

    // A node of `kind` with one kid, parsed after its start.
    NodePtr unary(Kind kind, qsizetype start, NodePtr kid) const
    {
        auto n = node(kind, start);
        n->kids.push_back(std::move(kid));
        finish(*n);
        return n;
    }

    // ---- terminology ---------------------------------------------------------

    // The longest label of the innermost command at the current position.
    int labelAt() const
    {
        // -1 means "not a label" both outside a command and inside brackets, where the innermost
        // label set is empty. A label of an outer command is not seen while an inner command is
        // being parsed.
        if (m_labels.empty())
            return -1;
        int best = -1;
        size_t bestLength = 0;
        const auto& labels = m_labels.back();
        // The strict comparison keeps the longest label. The result indexes the parameters of the
        // command, since parseCommand builds the labels in the same order.
        for (size_t i = 0; i < labels.size(); ++i) {
            const size_t n = matchWords(labels[i]);
            if (n > bestLength) {
                bestLength = n;
                best = int(i);
            }
        }
        return best;
    }

    struct LangMatch {
        const LangPhrase* phrase = nullptr;
        size_t length = 0;
    };
    LangMatch matchLanguage() const
    {
        LangMatch m;
        const ScriptToken& t = cur();
        if (t.type != ScriptToken::Type::Word || t.piped)
            return m;
        // Only the phrases that begin with this word: trying every phrase at
        // every operand cost the parser a tenth of its time. Most words
        // (variables) share no length and first letter with any phrase and
        // are not even hashed.
        struct Index {
            QHash<QString, std::vector<const LangPhrase*>> byFirstWord;
            std::array<quint32, 32> firstLetters{};  // by length, a bit per letter a-z
            bool filters = true;                     // every phrase's first word is in firstLetters
        };
        // Built once from languagePhrases. If some first word were too long for the table or did
        // not start with a to z, "filters" would turn off and lookups would go to the hash
        // directly, which is slower but still correct.
        static const Index index = [] {
            Index i;
            for (const auto& p : languagePhrases()) {
                const QString& word = p.words.first();
                i.byFirstWord[word].push_back(&p);
                if (word.size() < qsizetype(i.firstLetters.size()) && word[0] >= u'a' && word[0] <= u'z')
                    i.firstLetters[std::size_t(word.size())] |= 1u << (word[0].unicode() - u'a');
                else
                    i.filters = false;
            }
            return i;
        }();
        const QString& word = t.text;
        // The bit for "true" is in the entry for length 4 at position 19, since t is 19 letters
        // after a. A variable "x" looks at the entry for length 1, which is empty, and is turned
        // away here. A set bit proves nothing yet: the hash and matchWords still decide.
        if (index.filters
            && (word.isEmpty() || word.size() >= qsizetype(index.firstLetters.size()) || word[0] < u'a' || word[0] > u'z'
                || !(index.firstLetters[std::size_t(word.size())] & (1u << (word[0].unicode() - u'a')))))
            return m;
        const auto& byFirstWord = index.byFirstWord;
        const auto phrases = byFirstWord.constFind(word);
        if (phrases == byFirstWord.constEnd())
            return m;
        // Keeps the longest phrase, so "end of" and similar phrases need all their words present.
        // With no full match the length stays 0 and the phrase null.
        for (const LangPhrase* p : *phrases) {
            const size_t n = matchWords(p->words);
            if (n > m.length) {
                m.length = n;
                m.phrase = p;
            }
        }
        return m;
    }

    struct DictMatch {
        const ScriptDictionary::Term* term = nullptr;
        size_t length = 0;
    };
    DictMatch matchDictionary(size_t k = 0) const
    {
        DictMatch m;
        const ScriptDictionary* dict = dictionary();
        const ScriptToken& t = at(k);
        if (!dict || t.type != ScriptToken::Type::Word || t.piped)
            return m;
        // The terms under one first word must be sorted longest first, because the search stops at
        // the first that matches. The result points into the dictionary and does not own the term.
        if (const auto* terms = dict->termsStartingWith(t.text))
            for (const auto& term : *terms)
                if (const size_t n = matchWords(term.words, k)) {
                    m.term = &term;
                    m.length = n;
                    break;  // longest first
                }
        return m;
    }

    // A dictionary command whose first word is "end" ("end undo grouping")
    // is a statement, not the end of the block it stands in.
    bool startsEndCommand() const
    {
        // More than one word is required, so that a bare "end" still closes its block even if the
        // dictionary has a term of that name.
        const DictMatch m = matchDictionary();
        return m.length > 1 && (m.term->kinds & ScriptDictionary::CommandTerm);
    }

    bool startsOperand() const
    {
        const ScriptToken& t = cur();
        switch (t.type) {
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real:
        case ScriptToken::Type::String: return true;
        case ScriptToken::Type::Symbol:
            return t.text == QLatin1String("(") || t.text == QLatin1String("{") || t.text == QLatin1String("-")
                || t.text == QLatin1String("+");
        case ScriptToken::Type::Word:
            if (t.piped)
                return true;
            // A word that begins a label is not an operand. In "display dialog buttons {...}" this
            // leaves the direct parameter empty instead of reading "buttons" as a variable.
            return !reservedWords().contains(t.text) && labelAt() < 0;
        default: return false;
        }
    }
    // An index after a class term: a literal, a bracket, a minus, or a plain
    // variable (a word that is no term at all).
    bool startsIndex() const
    {
        const ScriptToken& t = cur();
        switch (t.type) {
        case ScriptToken::Type::Integer:
        case ScriptToken::Type::Real:
        case ScriptToken::Type::String: return true;
        case ScriptToken::Type::Symbol: return t.text == QLatin1String("(") || t.text == QLatin1String("-");
        case ScriptToken::Type::Word:
            if (t.piped)
                return true;
            if (reservedWords().contains(t.text) || labelAt() >= 0 || t.text == QLatin1String("the"))
                return false;
            // A word that is a term must not be taken as an index, otherwise the term after a
            // class name would be swallowed. In a script with no such term, "item i" passes and i
            // becomes the index.
            return matchDictionary().length == 0 && matchLanguage().length == 0;
        default: return false;
        }
    }

    // ---- statements ----------------------------------------------------------

    NodePtr parseBlock(const QStringList& stops)
    {
        // Reads statements until one of the stops and leaves the stopping word unread for the
        // caller. The "end" entry in "stops" merely makes the list non-empty; "else" and "on
        // error" are looked up by name. Statements that produce no node are left out of the block.
        DepthGuard guard(*this);
        auto block = node(Kind::Block, cur().start);
        for (;;) {
            while (cur().type == ScriptToken::Type::LineEnd)
                ++m_pos;
            if (cur().type == ScriptToken::Type::End) {
                // The script may end only at the top level. Inside a block, the missing "end" is
                // reported here.
                if (!stops.isEmpty())
                    expected(QStringLiteral("“end”"));
                break;
            }
            // "end of" begins a reference such as "end of theList", so it does not close the
            // block.
            if (isWord(QStringLiteral("end")) && !isWord(QStringLiteral("of"), 1) && !startsEndCommand()) {
                if (stops.isEmpty())
                    error(QStringLiteral("Expected end of script but found “end”."));
                break;
            }
            // "else" stops the block only where parseIf asked for it. Elsewhere it reaches
            // parseStatement and is rejected as a reserved word.
            if (stops.contains(QStringLiteral("else")) && isWord(QStringLiteral("else")))
                break;
            if (stops.contains(QStringLiteral("on error")) && isWord(QStringLiteral("on")) && isWord(QStringLiteral("error"), 1))
                break;
            if (NodePtr statement = parseStatement())
                block->kids.push_back(std::move(statement));
            // Two statements cannot share a line. This is also where a wrong closing word shows
            // up, for instance "end if" closing a "tell", since expectEnd leaves the "if" unread.
            expectLineEnd();
        }
        finish(*block);
        return block;
    }

    // The word after "end" is optional. One that fits neither "what" nor "alternative" is not
    // consumed, so the caller's check for the end of the line reports it.
    void expectEnd(const char* what, const QString& alternative = {})
    {
        expectWords("end");
        if (isWord(QString::fromLatin1(what)) || (!alternative.isEmpty() && isWord(alternative)))
            ++m_pos;
    }

    NodePtr parseStatement()
    {
        // Statements nest without a block in the one-line forms of "if" and "tell ... to", so the
        // depth has to be counted here as well as in parseBlock.
        DepthGuard guard(*this);
        const qsizetype start = cur().start;
        if (acceptWords("tell"))
            return parseTell(start);
        if (acceptWords("with timeout")) {
            acceptWords("of");
            auto n = node(Kind::Timeout, start);
            // Kid 0 is the duration and kid 1 the body. "seconds" is a reserved word, which is
            // what stops the expression before it.
            n->kids.push_back(parseExpression());
            if (!acceptWords("seconds"))
                acceptWords("second");
            expectLineEnd();
            n->kids.push_back(parseBlock({QStringLiteral("end")}));
            expectEnd("timeout");
            finish(*n);
            return n;
        }
        if (acceptWords("if"))
            return parseIf(start);
        if (acceptWords("repeat"))
            return parseRepeat(start);
        if (acceptWords("exit")) {
            acceptWords("repeat");
            return node(Kind::ExitRepeat, start);
        }
        if (acceptWords("set")) {
            // Kid 0 is the target and kid 1 the value. Copy below has them the other way round,
            // following the order in the source.
            auto n = node(Kind::Set, start);
            n->kids.push_back(parseTarget());
            expectWords("to");
            n->kids.push_back(parseExpression());
            finish(*n);
            return n;
        }
        if (acceptWords("copy")) {
            auto n = node(Kind::Copy, start);
            n->kids.push_back(parseExpression());
            expectWords("to");
            n->kids.push_back(parseTarget());
            finish(*n);
            return n;
        }
        if (acceptWords("try"))
            return parseTry(start);
        // "error of" is left to the expression parser, so that a record field called error can
        // still be read.
        if (isWord(QStringLiteral("error")) && !isWord(QStringLiteral("of"), 1)) {
            ++m_pos;
            auto n = node(Kind::Error, start);
            // Fixed slots: 0 for the message, 1 for the number, null where absent. "error number
            // -128" leaves slot 0 null and puts the negated 128 into slot 1.
            n->kids.resize(2);
            // "number" directly after "error" introduces the number, but "number of" is a phrase
            // that begins an operand.
            if (!lineEnds() && !(isWord(QStringLiteral("number")) && !isWord(QStringLiteral("of"), 1)))
                n->kids[0] = parseExpression();
            if (acceptWords("number"))
                n->kids[1] = parseExpression();
            finish(*n);
            return n;
        }
        if (acceptWords("return")) {
            auto n = node(Kind::Return, start);
            if (!lineEnds())
                n->kids.push_back(parseExpression());
            finish(*n);
            return n;
        }
        if (acceptWords("log"))
            return unary(Kind::Log, start, parseExpression());
        // Declarations are checked for their form and then dropped: null tells parseBlock that
        // there is nothing to add, and no scope information is recorded.
        if (isWord(QStringLiteral("global")) || isWord(QStringLiteral("local"))) {
            ++m_pos;
            do {
                if (cur().type != ScriptToken::Type::Word)
                    expected(QStringLiteral("a variable name"));
                ++m_pos;
            } while (acceptSymbol(","));
            return nullptr;
        }
        // "on error" is excluded because it belongs to the enclosing "try", whose block stops at
        // it before a statement is tried.
        if ((isWord(QStringLiteral("on")) || isWord(QStringLiteral("to"))) && at(1).type == ScriptToken::Type::Word
            && !isWord(QStringLiteral("error"), 1))
            return parseHandler();
        // Gives a clear message instead of whatever the expression parser would make of these
        // words. They are refused at the start of a statement only, and a name between bars
        // passes.
        for (const char* unsupported : {"considering", "ignoring", "using terms from", "script", "property", "with transaction"})
            if (matchPhrase(QLatin1StringView(unsupported)))
                error(QStringLiteral("“%1” is not supported.").arg(QString::fromLatin1(unsupported)));
        return unary(Kind::ExprStatement, start, parseExpression());
    }

    NodePtr parseTell(qsizetype start)
    {
        // Both a direct application and an expression as target lead to the same layout: kid 0 is
        // the target expression, or null when the application is already known, and kid 1 is the
        // body.
        auto n = node(Kind::Tell, start);
        bool pushed = false;
        if (isWord(QStringLiteral("application")) && at(1).type == ScriptToken::Type::String) {
            ++m_pos;
            const ScriptToken& nameToken = cur();
            // The application is looked up while compiling, since its dictionary decides how the
            // body is parsed. An unavailable one fails the compilation, with the error placed on
            // the name.
            auto application = m_env.application(nameToken.text);
            if (!application)
                throw ScriptException(ScriptErrorNumber::applicationNotRunning,
                                      QStringLiteral("Application “%1” isn’t available to scripts.").arg(nameToken.text),
                                      nameToken.start, nameToken.end);
            ++m_pos;
            // Nodes and scopes hold raw pointers to the application, so the program stores the
            // handle itself.
            m_program.applications.push_back(application);
            // Must happen before the body is parsed, as the words in it are matched against this
            // dictionary. It is popped once the body is read.
            m_scopes.push_back({application->dictionary(), application.get()});
            pushed = true;
            n->application = application.get();
            n->name = application->name();
            n->kids.push_back(nullptr);
        } else if (acceptWords("current application") || acceptWords("me")) {
            auto application = m_env.ownApplication();
            if (!application)
                error(QStringLiteral("Application isn’t running."), ScriptErrorNumber::applicationNotRunning);
            m_program.applications.push_back(application);
            m_scopes.push_back({application->dictionary(), application.get()});
            pushed = true;
            n->application = application.get();
            n->name = application->name();
            n->kids.push_back(nullptr);
        } else {
            // node() filled in the enclosing application; it is cleared because the target is
            // known only when the expression is evaluated. No scope is pushed, so the body keeps
            // the enclosing terminology.
            n->application = nullptr;
            n->kids.push_back(parseExpression());
        }
        if (acceptWords("to")) {
            // The one-line form wraps its single statement in a block, so that kid 1 is a block in
            // both forms. It takes no "end tell".
            auto block = node(Kind::Block, cur().start);
            block->kids.push_back(parseStatement());
            finish(*block);
            n->kids.push_back(std::move(block));
        } else {
            expectLineEnd();
            n->kids.push_back(parseBlock({QStringLiteral("end")}));
            expectEnd("tell");
        }
        if (pushed)
            m_scopes.pop_back();
        finish(*n);
        return n;
    }

    NodePtr parseIf(qsizetype start)
    {
        // Kids alternate between condition and block, and hasElse says that one more block
        // follows. An "if" with one "else if" and an "else" gives five kids: condition, block,
        // condition, block, else block.
        auto n = node(Kind::If, start);
        n->kids.push_back(parseExpression());
        expectWords("then");
        // Here an "else" must stand on the same line and there is no "end if". When one-line forms
        // are nested, the "else" goes to the innermost "if", because that one parses its statement
        // first.
        if (!lineEnds()) {  // one-line form
            auto block = node(Kind::Block, cur().start);
            block->kids.push_back(parseStatement());
            n->kids.push_back(std::move(block));
            if (acceptWords("else")) {
                auto elseBlock = node(Kind::Block, cur().start);
                elseBlock->kids.push_back(parseStatement());
                n->kids.push_back(std::move(elseBlock));
                n->hasElse = true;
            }
            finish(*n);
            return n;
        }
        expectLineEnd();
        n->kids.push_back(parseBlock({QStringLiteral("end"), QStringLiteral("else")}));
        // Each "else if" adds a pair and goes round again. A plain "else" ends the loop, and its
        // block no longer stops at "else", so a second one is an error.
        while (acceptWords("else")) {
            if (acceptWords("if")) {
                n->kids.push_back(parseExpression());
                expectWords("then");
                expectLineEnd();
                n->kids.push_back(parseBlock({QStringLiteral("end"), QStringLiteral("else")}));
                continue;
            }
            expectLineEnd();
            n->kids.push_back(parseBlock({QStringLiteral("end")}));
            n->hasElse = true;
            break;
        }
        expectEnd("if");
        finish(*n);
        return n;
    }

    QString parseIdentifier()
    {
        // A reserved word is accepted as a name when it is written between bars. The error is
        // raised before the cursor moves, so it points at the word itself.
        if (cur().type != ScriptToken::Type::Word || (!cur().piped && reservedWords().contains(cur().text)))
            expected(QStringLiteral("a variable name"));
        return m_tokens[m_pos++].text;
    }

    NodePtr parseRepeat(qsizetype start)
    {
        // The node is created after the kind is known, from the word that follows "repeat".
        // Whatever the kind, the body is the last kid.
        NodePtr n;
        if (lineEnds()) {
            n = node(Kind::RepeatForever, start);
        } else if (acceptWords("while")) {
            n = node(Kind::RepeatWhile, start);
            n->kids.push_back(parseExpression());
        } else if (acceptWords("until")) {
            n = node(Kind::RepeatUntil, start);
            n->kids.push_back(parseExpression());
        } else if (acceptWords("with")) {
            // The name is kept aside, because "in" or "from" still has to decide the kind of node.
            // parseIdentifier is used and not an expression, since that would read "x in theList"
            // as a field of the list.
            const QString variable = parseIdentifier();
            if (acceptWords("in")) {
                n = node(Kind::RepeatIn, start);
                n->kids.push_back(parseExpression());
            } else {
                expectWords("from");
                n = node(Kind::RepeatFrom, start);
                n->kids.push_back(parseExpression());
                expectWords("to");
                n->kids.push_back(parseExpression());
                // The step has its own slot even when it is missing: the kids are start, end, step
                // or null, then the body.
                n->kids.push_back(acceptWords("by") ? parseExpression() : nullptr);
            }
            n->name = variable;
        } else {
            n = node(Kind::RepeatTimes, start);
            n->kids.push_back(parseExpression());
            expectWords("times");
        }
        expectLineEnd();
        n->kids.push_back(parseBlock({QStringLiteral("end")}));
        expectEnd("repeat");
        finish(*n);
        return n;
    }

    NodePtr parseTry(qsizetype start)
    {
        auto n = node(Kind::Try, start);
        expectLineEnd();
        n->kids.push_back(parseBlock({QStringLiteral("end"), QStringLiteral("on error")}));
        if (acceptWords("on error")) {
            // The variable for the message is optional. "number" directly after "on error" means
            // that it was left out and introduces the variable for the number.
            if (cur().type == ScriptToken::Type::Word && !isWord(QStringLiteral("number")) && !lineEnds())
                n->name = parseIdentifier();
            if (acceptWords("number"))
                n->errorNumberVariable = parseIdentifier();
            expectLineEnd();
            n->kids.push_back(parseBlock({QStringLiteral("end")}));
        } else {
            // Kid 1 is the error block. Null means that the script wrote none, which differs from
            // an empty block.
            n->kids.push_back(nullptr);
        }
        expectEnd("try", QStringLiteral("error"));
        finish(*n);
        return n;
    }

    NodePtr parseHandler()
    {
        ++m_pos;  // on / to
        // A handler is not part of the tree it stands in. It goes into the program's table, and
        // null is returned so that the block gets no statement for it.
        ScriptHandlerDef handler;
        handler.name = parseIdentifier();
        if (acceptSymbol("(")) {
            if (!acceptSymbol(")")) {
                do
                    handler.parameters << parseIdentifier();
                while (acceptSymbol(","));
                expectSymbol(")");
            }
        }
        expectLineEnd();
        NodePtr body = parseBlock({QStringLiteral("end")});
        expectWords("end");
        // The name after "end" may be omitted. A different name stays unread and makes the check
        // for the end of the line fail.
        if (cur().type == ScriptToken::Type::Word && cur().text == handler.name)
            ++m_pos;
        // Checked after the whole body has been read, so the error is placed behind the second
        // definition. The first one stays in the table.
        if (m_program.handlers.contains(handler.name))
            error(QStringLiteral("The handler “%1” is specified more than once.").arg(handler.name));
        // The table refers to the body by raw pointer, while handlerBodies owns it. Moving the
        // unique_ptr leaves the node where it is, so the pointer stays valid.
        handler.body = body.get();
        m_program.handlerBodies.push_back(std::move(body));
        m_program.handlers.insert(handler.name, handler);
        return nullptr;
    }

    NodePtr parseTarget()
    {
        skipThe();
        // The pattern form takes plain variable names only and does not nest. It is stored as a
        // list literal whose kids are variables.
        if (isSymbol("{")) {  // set {a, b} to …
            const qsizetype start = cur().start;
            ++m_pos;
            auto n = node(Kind::ListLiteral, start);
            do {
                auto v = node(Kind::Variable, cur().start);
                v->name = parseIdentifier();
                n->kids.push_back(std::move(v));
            } while (acceptSymbol(","));
            expectSymbol("}");
            return n;
        }
        NodePtr target = parseReference();
        // These are the kinds that name a place to store into. "name of every layer" passes
        // because its outermost node is a property, while a bare "every layer" is refused.
        switch (target->kind) {
        case Kind::Variable:
        case Kind::Property:
        case Kind::ElementIndex:
        case Kind::ElementPosition:
        case Kind::EndOf:
        case Kind::BeginningOf:
            return target;
        default:
            throw ScriptException(ScriptErrorNumber::syntaxError, QStringLiteral("Can’t set this kind of expression."),
                                  target->start, target->end);
        }
    }

    // ---- expressions ---------------------------------------------------------

    NodePtr parseExpression()
    {
        // Entry point for a full expression. From here each level calls the next tighter one: or,
        // and, not, comparison, as, &, + and -, * and /, ^, sign, reference, primary.
        DepthGuard guard(*this);
        return parseOr();
    }

    NodePtr binary(Kind kind, NodePtr a, NodePtr b, ScriptNode::BinaryOp op = ScriptNode::Add)
    {
        // The start is read from the left operand, so the node has to be created before that
        // operand is moved into it.
        auto n = node(kind, a->start);
        n->binaryOp = op;
        n->kids.push_back(std::move(a));
        n->kids.push_back(std::move(b));
        finish(*n);
        return n;
    }

    NodePtr parseOr()
    {
        // A loop and not recursion: "a or b or c" becomes (a or b) or c. Long chains therefore use
        // little stack here but build a tall tree, which checkHeight limits later.
        NodePtr left = parseAnd();
        while (acceptWords("or"))
            left = binary(Kind::Or, std::move(left), parseAnd());
        return left;
    }
    NodePtr parseAnd()
    {
        NodePtr left = parseNot();
        while (acceptWords("and"))
            left = binary(Kind::And, std::move(left), parseNot());
        return left;
    }
    NodePtr parseNot()
    {
        const qsizetype start = cur().start;
        if (acceptWords("not")) {
            // parseNot calls itself for a repeated "not", bypassing parseExpression, so it must
            // count the depth itself.
            DepthGuard guard(*this);
            return unary(Kind::Not, start, parseNot());
        }
        return parseComparison();
    }
    NodePtr parseComparison()
    {
        NodePtr left = parseAs();
        using B = ScriptNode::BinaryOp;
        // -1 stands for "no comparison", in which case the left operand is returned unchanged.
        int op = -1;
        if (cur().type == ScriptToken::Type::Symbol) {
            const QString& s = cur().text;
            if (s == QLatin1String("="))
                op = B::Equal;
            else if (s == QStringLiteral("≠") || s == QLatin1String("<>"))
                op = B::NotEqual;
            else if (s == QLatin1String("<"))
                op = B::Less;
            else if (s == QLatin1String(">"))
                op = B::Greater;
            else if (s == QLatin1String("<=") || s == QStringLiteral("≤"))
                op = B::LessEqual;
            else if (s == QLatin1String(">=") || s == QStringLiteral("≥"))
                op = B::GreaterEqual;
            if (op >= 0)
                ++m_pos;
        } else if (cur().type == ScriptToken::Type::Word && labelAt() < 0) {
            // In "a is not in b" the phrases "is", "is not" and "is not in" match with 1, 2 and 3
            // words, and the longest gives IsNotIn. Without a match the cursor moves by 0. Words
            // that begin a label of the current command are kept out by the condition above.
            size_t best = 0;
            for (const auto& c : comparisonPhrases())
                if (const size_t n = matchWords(c.words); n > best) {
                    best = n;
                    op = c.op;
                }
            m_pos += best;
        }
        if (op < 0)
            return left;
        // One comparison per level: "a < b < c" stops before the second sign, which the caller
        // then rejects.
        return binary(Kind::Binary, std::move(left), parseAs(), ScriptNode::BinaryOp(op));
    }
    NodePtr parseAs()
    {
        // "as" is looser than "&" and tighter than a comparison: "a & b as text" converts the
        // joined value, and in "a as integer = 5" the conversion comes before the test.
        NodePtr left = parseConcat();
        // If "as" begins a label of the current command it introduces that parameter and is not a
        // conversion.
        while (isWord(QStringLiteral("as")) && labelAt() < 0) {
            ++m_pos;
            auto n = node(Kind::Coerce, left->start);
            n->name = parseTypeName();
            n->kids.push_back(std::move(left));
            finish(*n);
            left = std::move(n);
        }
        return left;
    }
    QString parseTypeName()
    {
        // The first match may be taken, since no entry is the beginning of another. These names
        // take precedence over the dictionary's classes, which are tried afterwards.
        static const QStringList types = {
            QStringLiteral("unicode text"), QStringLiteral("posix file"), QStringLiteral("integer"), QStringLiteral("real"),
            QStringLiteral("number"), QStringLiteral("text"), QStringLiteral("string"), QStringLiteral("list"),
            QStringLiteral("record"), QStringLiteral("boolean"), QStringLiteral("file"), QStringLiteral("alias"),
            QStringLiteral("reference"), QStringLiteral("item"),
        };
        for (const QString& t : types)
            if (const size_t n = matchPhrase(QStringView(t))) {
                m_pos += n;
                return t;
            }
        const DictMatch m = matchDictionary();
        if (m.term && (m.term->kinds & (ScriptDictionary::ClassTerm | ScriptDictionary::PluralTerm))) {
            m_pos += m.length;
            return m.term->words.join(QLatin1Char(' '));
        }
        expected(QStringLiteral("a class name"));
    }
    NodePtr parseConcat()
    {
        NodePtr left = parseAdditive();
        while (acceptSymbol("&"))
            left = binary(Kind::Binary, std::move(left), parseAdditive(), ScriptNode::Concat);
        return left;
    }
    NodePtr parseAdditive()
    {
        // Left to right: "10 - 4 - 3" becomes (10 - 4) - 3, which is 3.
        NodePtr left = parseMultiplicative();
        for (;;) {
            if (acceptSymbol("+"))
                left = binary(Kind::Binary, std::move(left), parseMultiplicative(), ScriptNode::Add);
            else if (acceptSymbol("-"))
                left = binary(Kind::Binary, std::move(left), parseMultiplicative(), ScriptNode::Subtract);
            else
                return left;
        }
    }
    NodePtr parseMultiplicative()
    {
        NodePtr left = parsePower();
        for (;;) {
            // Reset on each round, so that a round without an operator ends the loop. "div" and
            // "mod" are reserved words and thus cannot have been read as part of the left operand.
            int op = -1;
            if (acceptSymbol("*"))
                op = ScriptNode::Multiply;
            else if (acceptSymbol("/") || acceptSymbol("÷"))
                op = ScriptNode::Divide;
            else if (acceptWords("div"))
                op = ScriptNode::IntDiv;
            else if (acceptWords("mod"))
                op = ScriptNode::Mod;
            if (op < 0)
                return left;
            left = binary(Kind::Binary, std::move(left), parsePower(), ScriptNode::BinaryOp(op));
        }
    }
    NodePtr parsePower()
    {
        // The sign is read before the power, so "-2 ^ 2" is (-2) ^ 2. The right side calls
        // parsePower again and groups to the right: "2 ^ 3 ^ 2" is 2 ^ (3 ^ 2). That recursion is
        // why the depth is counted.
        NodePtr base = parseUnary();
        if (acceptSymbol("^")) {
            DepthGuard guard(*this);
            return binary(Kind::Binary, std::move(base), parsePower(), ScriptNode::Power);
        }
        return base;
    }
    NodePtr parseUnary()
    {
        const qsizetype start = cur().start;
        if (acceptSymbol("-")) {
            DepthGuard guard(*this);
            return unary(Kind::Negate, start, parseUnary());
        }
        // A plus sign leaves no node behind; its operand is returned as it is.
        if (acceptSymbol("+")) {
            DepthGuard guard(*this);
            return parseUnary();
        }
        return parseReference();
    }

    static int containerSlot(Kind kind)
    {
        // Which kid holds the object a reference is taken from. An index occupies kid 0 and the
        // two bounds of a range kids 0 and 1, so their container comes after them. -1 marks kinds
        // that cannot be "of" something.
        switch (kind) {
        case Kind::Property:
        case Kind::ElementEvery:
        case Kind::ElementPosition:
        case Kind::EndOf:
        case Kind::BeginningOf: return 0;
        case Kind::ElementIndex: return 1;
        case Kind::ElementRange: return 2;
        default: return -1;
        }
    }
    static bool hasContainer(const ScriptNode& n)
    {
        const int slot = containerSlot(n.kind);
        return slot >= 0 && n.kid(size_t(slot)) != nullptr;
    }
    static void setContainer(ScriptNode& n, NodePtr container)
    {
        // The kind must have a slot, which callers check through containerSlot. A new property has
        // no kids yet, so the list is first grown to reach the slot.
        const size_t slot = size_t(containerSlot(n.kind));
        if (n.kids.size() <= slot)
            n.kids.resize(slot + 1);
        n.kids[slot] = std::move(container);
    }

    // A primary with its reference chain (`of`/`in`, `'s`), `whose` and a
    // trailing `exists`.
    NodePtr parseReference(bool outermost = true)
    {
        DepthGuard guard(*this);
        NodePtr n = parsePrimary();
        for (;;) {
            // A plain variable before `of` names a record field.
            const bool ofNext = isWord(QStringLiteral("of")) || (isWord(QStringLiteral("in")) && labelAt() < 0);
            // At this point the word is known not to be a term, so it is the label a script gave
            // to a field: "size of r" becomes the property "size" marked with userLabel. This has
            // to precede the next test, as a variable has no container slot.
            if (ofNext && n->kind == Kind::Variable) {
                n->kind = Kind::Property;
                n->userLabel = true;
                n->kids.clear();
            }
            // The rest of the chain is read by recursion and becomes the container: "name of layer
            // 1 of document 1" gives name, holding layer 1, holding document 1. The call below has
            // consumed the chain, hence the break.
            if (ofNext && containerSlot(n->kind) >= 0 && !hasContainer(*n)) {
                ++m_pos;
                skipThe();
                setContainer(*n, parseReference(false));
                finish(*n);
                break;
            }
            if (acceptSymbol("'s")) {
                // The possessive runs the other way: what was read so far becomes the container of
                // the new member, which takes its place. "document 1's layer 2's name" thus ends
                // with the same shape as the "of" form, built from the inside out.
                NodePtr member = parsePrimary();
                if (member->kind == Kind::Variable) {
                    member->kind = Kind::Property;
                    member->userLabel = true;
                }
                if (containerSlot(member->kind) < 0 || hasContainer(*member))
                    throw ScriptException(ScriptErrorNumber::syntaxError, QStringLiteral("Expected a property or element after “'s”."),
                                          member->start, member->end);
                setContainer(*member, std::move(n));
                n = std::move(member);
                finish(*n);
                continue;
            }
            break;
        }
        // Inner calls leave "whose" and "exists" to the outermost one, which sees the complete
        // chain.
        if (!outermost)
            return n;
        if (isWord(QStringLiteral("whose")) || isWord(QStringLiteral("where"))) {
            ++m_pos;
            // The filter belongs to the outermost element reference of the
            // chain: `name of first layer of X whose …` filters the layers.
            NodePtr* slot = &n;
            // "slot" points at the owning pointer and not at the node, so that the filter can be
            // put in the node's place wherever in the chain it is found.
            while ((*slot)->kind != Kind::ElementEvery && (*slot)->kind != Kind::ElementPosition) {
                const int c = containerSlot((*slot)->kind);
                if (c < 0 || !(*slot)->kid(size_t(c)))
                    error(QStringLiteral("“whose” needs an element reference such as “every layer”."));
                slot = &(*slot)->kids[size_t(c)];
            }
            // In "name of every layer whose ..." the property stays outermost and its container
            // becomes the Whose node, with the elements as kid 0 and the condition as kid 1.
            auto w = node(Kind::Whose, (*slot)->start);
            w->kids.push_back(std::move(*slot));
            // parseOr takes in "and" and "or", so a compound condition belongs to the filter as a
            // whole.
            w->kids.push_back(parseOr());
            finish(*w);
            *slot = std::move(w);
        }
        // Comes after "whose", so the test covers the filtered reference. The prefix form, "exists
        // layer 1", is handled in parseLanguage.
        if (isWord(QStringLiteral("exists"))) {
            ++m_pos;
            auto e = node(Kind::Exists, n->start);
            e->kids.push_back(std::move(n));
            finish(*e);
            n = std::move(e);
        }
        return n;
    }

    NodePtr literal(qsizetype start, ScriptValue value)
    {
        auto n = node(Kind::Literal, start);
        n->value = std::move(value);
        return n;
    }

    NodePtr parseIndexOperand()
    {
        // An index is a single operand and not an expression: "item i + 1" means (item i) + 1, and
        // a computed index needs brackets.
        const qsizetype start = cur().start;
        // The reference stays valid after the cursor moves, because the token list does not change
        // during parsing.
        const ScriptToken& t = cur();
        if (acceptSymbol("-"))
            return unary(Kind::Negate, start, parseIndexOperand());
        if (t.type == ScriptToken::Type::Integer) {
            ++m_pos;
            return literal(start, ScriptValue::integer(t.integer));
        }
        if (t.type == ScriptToken::Type::Real) {
            ++m_pos;
            return literal(start, ScriptValue::real(t.real));
        }
        if (t.type == ScriptToken::Type::String) {
            ++m_pos;
            return literal(start, ScriptValue::text(t.text));
        }
        if (isSymbol("("))
            return parsePrimary();
        auto n = node(Kind::Variable, start);
        n->name = parseIdentifier();
        finish(*n);
        return n;
    }

    // A class term for `every`, `first` …: the dictionary's or the language's.
    QString parseClassTerm(bool* plural = nullptr)
    {
        const DictMatch d = matchDictionary();
        const LangMatch l = matchLanguage();
        // On equal length the dictionary wins here, whereas parsePrimary prefers the language. So
        // "every item" uses the application's own class of that name if it has one.
        if (d.term && (d.term->kinds & (ScriptDictionary::ClassTerm | ScriptDictionary::PluralTerm)) && d.length >= l.length) {
            m_pos += d.length;
            const QString term = d.term->words.join(QLatin1Char(' '));
            const ScriptClassDef* cls = dictionary()->classByTerm(term);
            if (plural)
                *plural = !(d.term->kinds & ScriptDictionary::ClassTerm);
            // A plural is turned into the term of its class, so that nodes carry one name for
            // either spelling.
            return cls ? cls->term : term;
        }
        if (l.phrase && (l.phrase->id == Lang::ElementClass || l.phrase->id == Lang::ElementPlural)) {
            m_pos += l.length;
            if (plural)
                *plural = l.phrase->id == Lang::ElementPlural;
            const QString word = l.phrase->words.first();
            return l.phrase->id == Lang::ElementPlural ? singularOfLanguagePlural(word) : word;
        }
        expected(QStringLiteral("a class name"));
    }

    NodePtr elementAfterClass(const QString& classTerm, bool plural, qsizetype start)
    {
        // Tries the forms that can follow a class name. Null means that a singular stood alone,
        // and the caller decides what that is: a class value or a property.
        if (!plural && acceptWords("named")) {
            auto n = node(Kind::ElementIndex, start);
            n->name = classTerm;
            n->kids.push_back(parseIndexOperand());
            finish(*n);
            return n;
        }
        if (startsIndex()) {
            NodePtr first = parseIndexOperand();
            // "items 1 thru 3" makes a range with the bounds as kids 0 and 1. A single index after
            // a plural, "items 2", is treated like "item 2".
            if (acceptWords("thru") || acceptWords("through")) {
                auto n = node(Kind::ElementRange, start);
                n->name = classTerm;
                n->kids.push_back(std::move(first));
                n->kids.push_back(parseIndexOperand());
                finish(*n);
                return n;
            }
            auto n = node(Kind::ElementIndex, start);
            n->name = classTerm;
            n->kids.push_back(std::move(first));
            finish(*n);
            return n;
        }
        // A plural without an index means all of them: "layers" is the same node as "every layer".
        if (plural) {
            auto n = node(Kind::ElementEvery, start);
            n->name = classTerm;
            return n;
        }
        return nullptr;
    }

    NodePtr parsePrimary()
    {
        DepthGuard guard(*this);
        skipThe();
        const qsizetype start = cur().start;
        const ScriptToken& t = cur();
        switch (t.type) {
        case ScriptToken::Type::Integer: ++m_pos; return literal(start, ScriptValue::integer(t.integer));
        case ScriptToken::Type::Real: ++m_pos; return literal(start, ScriptValue::real(t.real));
        case ScriptToken::Type::String: ++m_pos; return literal(start, ScriptValue::text(t.text));
        case ScriptToken::Type::Symbol:
            if (acceptSymbol("(")) {
                // Inside the brackets the labels of the enclosing command do not apply, so an
                // empty set hides them until the closing bracket. No node is made for the brackets
                // themselves.
                m_labels.push_back({});
                NodePtr inner = parseExpression();
                m_labels.pop_back();
                expectSymbol(")");
                return inner;
            }
            if (acceptSymbol("{"))
                return parseBraces(start);
            expected(QStringLiteral("an expression"));
        case ScriptToken::Type::Word: break;
        default: expected(QStringLiteral("an expression"));
        }
        // Bars switch terminology off, so this must come before both lookups.
        if (t.piped)
            return parseVariableOrCall(start);
        const LangMatch lang = matchLanguage();
        const DictMatch dict = matchDictionary();
        // A reserved word is acceptable if it begins a phrase, as "end" does in "end of x".
        if (reservedWords().contains(t.text) && !lang.phrase && !dict.term)
            expected(QStringLiteral("an expression"));
        // The dictionary must match more words than the language to win; a tie goes to the
        // language. Terms of an application thus cannot replace words like "true" or "get", but a
        // longer term that begins with one can.
        if (dict.term && dict.length > lang.length)
            return parseDictionaryTerm(dict, start);
        if (lang.phrase)
            return parseLanguage(lang, start);
        return parseVariableOrCall(start);
    }

    NodePtr parseVariableOrCall(qsizetype start)
    {
        const QString name = cur().text;
        ++m_pos;
        // A bracket after a name makes it a call, whatever spacing was written. The arguments are
        // the kids in order, parsed with an empty label set as inside other brackets.
        if (isSymbol("(")) {
            ++m_pos;
            auto n = node(Kind::HandlerCall, start);
            n->name = name;
            m_labels.push_back({});
            if (!acceptSymbol(")")) {
                do
                    n->kids.push_back(parseExpression());
                while (acceptSymbol(","));
                expectSymbol(")");
            }
            m_labels.pop_back();
            finish(*n);
            return n;
        }
        auto n = node(Kind::Variable, start);
        // "name" is the token's text used for lookup, while writtenName keeps the spelling of the
        // source.
        n->name = name;
        n->writtenName = m_tokens[m_pos - 1].raw;
        return n;
    }

    NodePtr parseDictionaryTerm(const DictMatch& m, qsizetype start)
    {
        const QString term = m.term->words.join(QLatin1Char(' '));
        // A bit set, as one term can be class and property at once. The order of the tests
        // matters: command first, then class with an index or plural, and property last.
        const int kinds = m.term->kinds;
        m_pos += m.length;
        if (kinds & ScriptDictionary::CommandTerm)
            return parseCommand(dictionary()->command(term), Kind::Command, start);
        if (kinds & (ScriptDictionary::ClassTerm | ScriptDictionary::PluralTerm)) {
            const ScriptClassDef* cls = dictionary()->classByTerm(term);
            const bool plural = !(kinds & ScriptDictionary::ClassTerm);
            // classByTerm must know each class term and plural of the dictionary, since its result
            // is used directly.
            if (NodePtr element = elementAfterClass(cls->term, plural, start))
                return element;
            // A class name standing alone is the class itself, unless the same term is also a
            // property, in which case the property is meant.
            if (!(kinds & ScriptDictionary::PropertyTerm)) {
                auto n = node(Kind::ClassLiteral, start);
                n->name = cls->term;
                n->value = ScriptValue::classValue(cls->term, cls->className);
                return n;
            }
        }
        auto n = node(Kind::Property, start);
        n->name = term;
        return n;
    }

    NodePtr parseLanguage(const LangMatch& m, qsizetype start)
    {
        const Lang id = m.phrase->id;
        const int data = m.phrase->data;
        // The phrase is consumed before the cases run, so within them cur() is the token after it.
        m_pos += m.length;
        switch (id) {
        case Lang::True:
        case Lang::Yes: return literal(start, ScriptValue::boolean(true));
        case Lang::False:
        case Lang::No: return literal(start, ScriptValue::boolean(false));
        case Lang::MissingValue: return literal(start, ScriptValue());
        case Lang::Space: return literal(start, ScriptValue::text(QStringLiteral(" ")));
        case Lang::Tab: return literal(start, ScriptValue::text(QStringLiteral("\t")));
        case Lang::Linefeed: return literal(start, ScriptValue::text(QStringLiteral("\n")));
        case Lang::Quote: return literal(start, ScriptValue::text(QStringLiteral("\"")));
        case Lang::Return: return literal(start, ScriptValue::text(QStringLiteral("\r")));
        case Lang::PosixFile: {
            auto n = node(Kind::PosixFile, start);
            // The operand is a reference and not a full expression: "posix file a & b" joins b to
            // the finished file.
            n->kids.push_back(parseReference());
            finish(*n);
            return n;
        }
        case Lang::PosixPath: {
            // A property like those of a dictionary, so parseReference gives it its container when
            // "of" follows.
            auto n = node(Kind::Property, start);
            n->name = QStringLiteral("posix path");
            return n;
        }
        case Lang::Application: {
            if (cur().type != ScriptToken::Type::String)
                expected(QStringLiteral("an application name"));
            auto n = node(Kind::ApplicationRef, start);
            n->name = cur().text;
            ++m_pos;
            return n;
        }
        case Lang::CurrentApplication:
        case Lang::Me: return node(Kind::Me, start);
        case Lang::It: return node(Kind::It, start);
        case Lang::My: {
            // With "my" in front, a word before a bracket is read as a handler call without
            // consulting the terminology. This allows a handler whose name is also a term.
            if (cur().type == ScriptToken::Type::Word && isSymbol("(", 1))
                return parseVariableOrCall(start);
            return parsePrimary();
        }
        case Lang::Result: {
            auto n = node(Kind::Result, start);
            return n;
        }
        case Lang::Every: {
            auto n = node(Kind::ElementEvery, start);
            n->name = parseClassTerm();
            finish(*n);
            return n;
        }
        case Lang::First:
        case Lang::Last:
        case Lang::Middle:
        case Lang::Some:
        case Lang::Front:
        case Lang::Back: {
            auto n = node(Kind::ElementPosition, start);
            n->position = (id == Lang::First || id == Lang::Front) ? ScriptNode::First
                  : (id == Lang::Last || id == Lang::Back)   ? ScriptNode::Last
                  : id == Lang::Middle                       ? ScriptNode::Middle
                                                             : ScriptNode::Some;
            n->name = parseClassTerm();
            finish(*n);
            return n;
        }
        case Lang::Ordinal: {
            auto n = node(Kind::ElementIndex, start);
            // "third layer" gives the same node as "layer 3": the class as name and the number as
            // kid 0, which leaves slot 1 free for the container.
            n->name = parseClassTerm();
            n->kids.push_back(literal(start, ScriptValue::integer(data)));
            finish(*n);
            return n;
        }
        case Lang::EndOf:
        case Lang::BeginningOf:
            skipThe();
            // "of" is already part of the phrase, so the container is read here and the slot is
            // filled at once.
            return unary(id == Lang::EndOf ? Kind::EndOf : Kind::BeginningOf, start, parseReference());
        case Lang::NumberOf:
        case Lang::Count:
            // "count" accepts the optional words of "count of" and "count each", which leave no
            // trace in the tree. The operand is a reference, so "count x + 1" adds 1 to the count.
            if (id == Lang::Count) {
                acceptWords("of");
                acceptWords("each");
            }
            skipThe();
            return unary(Kind::Count, start, parseReference());
        case Lang::Exists: return unary(Kind::Exists, start, parseReference());
        // "get" adds nothing to a value, so the expression is returned without a node of its own.
        case Lang::Get: return parseExpression();
        case Lang::Make: return parseCommand(&standardMake(), Kind::Standard, start);
        case Lang::Duplicate: return parseCommand(&standardDuplicate(), Kind::Standard, start);
        case Lang::Delete: return parseCommand(&standardDelete(), Kind::Standard, start);
        case Lang::DisplayDialog: return parseCommand(&displayDialogDef(), Kind::DisplayDialog, start);
        case Lang::RecordTerm: {
            auto n = node(Kind::Property, start);
            // Stored under the key and not the words: "button returned" reads the field
            // "buttonReturned", matching what parseBraces writes for the same label.
            n->name = languageRecordKey(m.phrase->words.join(QLatin1Char(' ')));
            n->userLabel = true;
            return n;
        }
        case Lang::Forbidden:
            // The phrase has been consumed already, so the range is given explicitly to cover all
            // of its words, which error() could not do.
            throw ScriptException(ScriptErrorNumber::syntaxError,
                                  QStringLiteral("“%1” is not available to scripts in this application.").arg(m.phrase->words.join(QLatin1Char(' '))),
                                  start, m_tokens[m_pos - 1].end);
        case Lang::ElementClass:
        case Lang::ElementPlural: {
            const bool plural = id == Lang::ElementPlural;
            const QString word = m.phrase->words.first();
            const QString cls = plural ? singularOfLanguagePlural(word) : word;
            if (NodePtr element = elementAfterClass(cls, plural, start))
                return element;
            auto n = node(Kind::ClassLiteral, start);
            n->name = cls;
            n->value = ScriptValue::classValue(cls, {});
            return n;
        }
        // Reached when "not" follows a tighter operator, as in "x = not y". parseNot itself
        // handles it at the start of a condition.
        case Lang::Not: return unary(Kind::Not, start, parseNot());
        }
        expected(QStringLiteral("an expression"));
    }

    NodePtr parseBraces(qsizetype start)
    {
        // A literal may spread over several lines, so line ends are skipped around items. They
        // stay significant inside an item and between a label and its colon.
        auto skipLines = [this] {
            while (cur().type == ScriptToken::Type::LineEnd)
                ++m_pos;
        };
        skipLines();
        // Empty braces are a list, since there is no label to make them a record.
        if (acceptSymbol("}"))
            return node(Kind::ListLiteral, start);
        // A record when the first item is words followed by a colon.
        size_t k = 0;
        while (at(k).type == ScriptToken::Type::Word)
            ++k;
        // The first item decides for the whole literal. In "{gave up: true}" two words precede the
        // colon, so it is a record; in "{a, b}" a comma follows the first word. A record then
        // requires a label for each item.
        const bool isRecord = k > 0 && isSymbol(":", k);
        m_labels.push_back({});
        NodePtr n = node(isRecord ? Kind::RecordLiteral : Kind::ListLiteral, start);
        do {
            skipLines();
            if (isRecord) {
                QStringList words;
                bool piped = false;
                QString written;
                while (cur().type == ScriptToken::Type::Word) {
                    piped = piped || cur().piped;
                    words << cur().text;
                    written += (written.isEmpty() ? QString() : QStringLiteral(" ")) + cur().raw;
                    ++m_pos;
                }
                if (words.isEmpty())
                    expected(QStringLiteral("a record label"));
                expectSymbol(":");
                const QString label = words.join(QLatin1Char(' '));
                // The key comes from the dictionary's property first, then from the language's
                // labels, and otherwise is the label itself: "gave up" gives "gaveUp" if the
                // dictionary has no such property. A label with a part between bars is taken
                // literally.
                const ScriptPropertyDef* prop = (!piped && dictionary()) ? dictionary()->anyProperty(label) : nullptr;
                const QString languageKey = piped ? QString() : languageRecordKey(label);
                // names, keys and kids run in parallel: entry i of each belongs to the same field,
                // so all three must grow together.
                n->names << written;
                n->keys << (prop ? prop->key : (languageKey.isEmpty() ? label : languageKey));
            }
            skipLines();
            n->kids.push_back(parseExpression());
            skipLines();
        } while (acceptSymbol(","));
        m_labels.pop_back();
        expectSymbol("}");
        finish(*n);
        return n;
    }

    NodePtr parseEnumerator(const ScriptEnumerationDef& en)
    {
        const qsizetype start = cur().start;
        // Matches the constants of the parameter's enumeration by words and keeps the longest.
        // Numbers may be part of a constant, so the comparison uses the written form of the
        // tokens, ignoring case.
        size_t bestLength = 0;
        const std::pair<QString, QString>* best = nullptr;
        for (const auto& e : en.enumerators) {
            const QStringList words = e.first.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            size_t i = 0;
            for (; i < size_t(words.size()); ++i) {
                const ScriptToken& t = at(i);
                if ((t.type != ScriptToken::Type::Word && t.type != ScriptToken::Type::Integer && t.type != ScriptToken::Type::Real)
                    || t.raw.compare(words[int(i)], Qt::CaseInsensitive) != 0)
                    break;
            }
            // Requires a match of the whole constant. The second test also passes over one that
            // has no words.
            if (i == size_t(words.size()) && i > bestLength) {
                bestLength = i;
                best = &e;
            }
        }
        if (best) {
            m_pos += bestLength;
            auto n = literal(start, ScriptValue::enumerator(best->first, best->second));
            finish(*n);
            return n;
        }
        // A bare word that is no constant is refused instead of being read as a variable, which
        // would hide a misspelling. A variable can still be given in brackets or between bars, as
        // those go on to parseExpression.
        if (cur().type == ScriptToken::Type::Word && !cur().piped)
            error(QStringLiteral("Expected a constant of “%1” but found %2.").arg(en.name, describe(cur())));
        return parseExpression();
    }

    NodePtr parseCommand(const ScriptCommandDef* def, Kind kind, qsizetype start)
    {
        auto n = node(kind, start);
        // Borrowed, so the definition has to live as long as the program.
        n->command = def;
        n->name = def->term;
        std::vector<Words> labels;
        for (const auto& p : def->parameters)
            labels.push_back(p.term.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        // Pushed before the direct parameter is read, so that its expression stops at the first
        // label. The local copy remains in use below, because nested commands and brackets push to
        // m_labels and may move its contents.
        m_labels.push_back(labels);
        // Kid 0 belongs to the direct parameter even when there is none, and from then on kid i +
        // 1 goes with key i. A dialog with a text, "buttons {...}" and "default button 1" has
        // three kids and the keys "buttons" and "defaultButton".
        n->kids.push_back(def->hasDirectParameter && startsOperand() ? parseExpression() : nullptr);
        int label;
        // Labels may come in whatever order the script chooses, and the kids follow that order.
        // The loop ends at the first word that is no label.
        while ((label = labelAt()) >= 0) {
            const ScriptParameterDef& param = def->parameters[size_t(label)];
            if (n->keys.contains(param.key))
                error(QStringLiteral("The parameter “%1” is given twice.").arg(param.term));
            m_pos += size_t(labels[size_t(label)].size());
            // Outside a "tell" there is no dictionary and so no enumerations; the value is then an
            // ordinary expression.
            const ScriptEnumerationDef* en = dictionary() ? dictionary()->enumeration(param.type) : nullptr;
            n->keys << param.key;
            n->kids.push_back(en ? parseEnumerator(*en) : parseExpression());
        }
        m_labels.pop_back();
        finish(*n);
        return n;
    }
};

// Operator chains are parsed by loops but make deep trees, which the
// interpreter walks by recursion: refuse them at compile time.
void checkHeight(const ScriptNode* root)
{
    // Uses its own stack instead of recursion, since the trees it is meant to refuse could exhaust
    // the thread's stack.
    std::vector<std::pair<const ScriptNode*, int>> pending;
    if (root)
        pending.push_back({root, 1});
    while (!pending.empty()) {
        const auto [n, height] = pending.back();
        pending.pop_back();
        // The root counts as 1. In a script of one statement that adds n numbers, the block and
        // the statement add two levels to n, so 498 numbers reach exactly 500 and pass, while 499
        // are refused.
        if (height > ScriptLimits::maxTreeHeight)
            throw ScriptException(ScriptErrorNumber::stackOverflow, {}, n->start, n->end);
        for (const auto& kid : n->kids)
            if (kid)
                pending.push_back({kid.get(), height + 1});
    }
}

// The arena of the program being compiled on this thread, if any.
thread_local ScriptNodeArena* t_nodeArena = nullptr;

// Directs node allocation on this thread into one arena for as long as it exists. The former arena
// is put back at the end, also when an error is thrown, so one compilation may run inside another.
// Copying is disabled, as a second destructor would restore it again.
class NodeArenaScope {
public:
    explicit NodeArenaScope(ScriptNodeArena& arena) : m_previous(t_nodeArena) { t_nodeArena = &arena; }
    ~NodeArenaScope() { t_nodeArena = m_previous; }
    NodeArenaScope(const NodeArenaScope&) = delete;
    NodeArenaScope& operator=(const NodeArenaScope&) = delete;

private:
    ScriptNodeArena* m_previous;
};

// Before each node: whether it lives in an arena.
constexpr std::size_t kNodeHeader = alignof(std::max_align_t);

}  // namespace

void* ScriptNodeArena::allocate(std::size_t size)
{
    // Rounds up to the strictest alignment so that the next block starts aligned too. With an
    // alignment of 16, a request for 100 bytes takes (100 + 15) / 16 * 16 = 112.
    size = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    if (size > kChunk)
        throw std::bad_alloc();
    // The rest of the old chunk is left unused. The first call has to come through here as well,
    // because back() below needs a chunk, so m_used must start high enough to force it.
    if (m_used + size > kChunk) {
        m_chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(kChunk));
        m_used = 0;
    }
    void* at = m_chunks.back().get() + m_used;
    // Space is handed out by moving forward and is not taken back for single nodes.
    m_used += size;
    return at;
}

void* ScriptNode::operator new(std::size_t size)
{
    // The origin is recorded in front of the node, because at deletion t_nodeArena says nothing
    // about it: the compilation is over by then, and the thread may be another. The header is as
    // large as the strictest alignment, which keeps the node behind it aligned.
    auto* block = static_cast<std::byte*>(t_nodeArena ? t_nodeArena->allocate(size + kNodeHeader)
                                                      : ::operator new(size + kNodeHeader));
    *reinterpret_cast<bool*>(block) = t_nodeArena != nullptr;
    return block + kNodeHeader;
}

void ScriptNode::operator delete(void* node) noexcept
{
    if (!node)
        return;
    std::byte* block = static_cast<std::byte*>(node) - kNodeHeader;
    // Memory from an arena is left alone, since it belongs to a chunk. The header is read in both
    // cases, so the arena must still exist when its nodes are destroyed.
    if (!*reinterpret_cast<const bool*>(block))
        ::operator delete(block);
}

ScriptNode::~ScriptNode()
{
    // Destroys the tree with a list instead of recursion. Chains built by the parser's loops can
    // be very deep, and a tree refused by checkHeight has to be taken down as well.
    std::vector<std::unique_ptr<ScriptNode>> pending = std::move(kids);
    while (!pending.empty()) {
        std::unique_ptr<ScriptNode> n = std::move(pending.back());
        pending.pop_back();
        // The kids are moved out before n is destroyed, so its own destructor finds null pointers
        // only and goes no deeper.
        if (n)
            for (auto& kid : n->kids)
                pending.push_back(std::move(kid));
    }
}

std::shared_ptr<const ScriptProgram> compileScript(const QString& source, const ScriptingEnvironment& environment,
                                                   std::vector<ScriptToken>* tokens)
{
    auto program = std::make_shared<ScriptProgram>();
    program->source = source;
    // Must stand before the parser runs, since from here on each node is placed in the program's
    // arena. Handler bodies are allocated there too.
    const NodeArenaScope arena(program->arena);
    Parser parser(source, environment, *program);
    program->root = parser.parseScript();
    checkHeight(program->root.get());
    // Handler bodies are not reachable from the root, so they need a check of their own.
    for (const auto& body : program->handlerBodies)
        checkHeight(body.get());
    // The tokens are handed over last, because the parser cannot work without them. If compilation
    // throws, the caller's vector is left as it was; null means that the caller does not want
    // them.
    if (tokens)
        *tokens = parser.takeTokens();
    return program;
}
