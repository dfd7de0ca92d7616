// Colouring a 5,000-line action script as the custom action popover does
// (compiled, then its tokens and comments coloured), beside a
// QSyntaxHighlighter of QRegularExpression rules for the same kinds, in one
// run. Both colour every block of the document once.
#include "project/document/Document.h"
#include "project/shell/ApplicationScripting.h"
#include "project/shell/actions/ScriptHighlighter.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

// Runs one generated script through two highlighters, and through the tokenizer alone for
// comparison. Each colouring iteration builds a new QTextDocument, so no formats are left from the
// last one, and that building is timed on both sides. The regex rules borrow their formats from
// ScriptHighlighter, so the two differ in how they find the pieces, not in the formats they apply.
// main installs the application's scripting before any benchmark runs, since the script has to
// compile.
constexpr int kLines = 5000;

QString script()
{
    QString text;
    // Five lines a round, so 1,000 rounds. The number goes into names and values alike: round 7
    // starts with "set aLevel7 to 7.5 * 2".
    for (int i = 0; i < kLines / 5; ++i)
        text += QStringLiteral("set aLevel%1 to %1.5 * 2 -- a level\n"
                               "set aName%1 to \"Take %1\" & \" mix\"\n"
                               "if aLevel%1 > 3 then\n"
                               "\tset aLevel%1 to aLevel%1 - 1 (* fewer *)\n"
                               "end if\n")
                    .arg(i);
    return text;
}

// Colours each block with every rule in turn, a later rule painting over an earlier one. It
// carries no state between blocks, so a comment is found only within one line, which is how
// script() writes them.
class RegexHighlighter : public QSyntaxHighlighter {
public:
    explicit RegexHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
    {
        using Kind = ScriptHighlighter::Kind;
        // The order matters: in "Take 7" the word and the number are coloured first, then the
        // string rule covers both, quotes included. Comments come last, so they win over whatever
        // stands inside them.
        m_rules = {{QRegularExpression(QStringLiteral("\\b[A-Za-z_][A-Za-z0-9_]*\\b")), ScriptHighlighter::format(Kind::Word)},
                   {QRegularExpression(QStringLiteral("\\b[0-9]+(\\.[0-9]+)?\\b")), ScriptHighlighter::format(Kind::Number)},
                   {QRegularExpression(QStringLiteral("[-+*/&<>=(),]")), ScriptHighlighter::format(Kind::Symbol)},
                   {QRegularExpression(QStringLiteral("\"(?:[^\"\\\\]|\\\\.)*\"")), ScriptHighlighter::format(Kind::String)},
                   {QRegularExpression(QStringLiteral("--[^\\n]*|\\(\\*.*?\\*\\)")), ScriptHighlighter::format(Kind::Comment)}};
    }

protected:
    void highlightBlock(const QString& text) override
    {
        for (const auto& [expression, format] : m_rules) {
            auto matches = expression.globalMatch(text);
            while (matches.hasNext()) {
                const auto match = matches.next();
                // Positions count from the start of the block, as does the match, since text is
                // this block alone.
                setFormat(int(match.capturedStart()), int(match.capturedLength()), format);
            }
        }
    }

private:
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> m_rules;
};

void BM_ScriptHighlighter(benchmark::State& state)
{
    const QString text = script();
    for (auto _ : state) {
        QTextDocument document(text);
        ScriptHighlighter highlighter(&document);
        highlighter.refresh();
        // A script that fails to compile would make the timing meaningless, so the run is marked
        // as failed.
        if (!highlighter.compiled())
            state.SkipWithError("the script does not compile");
        benchmark::DoNotOptimize(highlighter.ranges().size());
    }
}
BENCHMARK(BM_ScriptHighlighter)->Unit(benchmark::kMillisecond);

// The compiling and tokenizing alone, for the share of the colouring.
void BM_ScriptRanges(benchmark::State& state)
{
    const QString text = script();
    for (auto _ : state)
        benchmark::DoNotOptimize(ScriptHighlighter::rangesForScript(text));
}
BENCHMARK(BM_ScriptRanges)->Unit(benchmark::kMillisecond);

void BM_RegexHighlighter(benchmark::State& state)
{
    const QString text = script();
    for (auto _ : state) {
        QTextDocument document(text);
        RegexHighlighter highlighter(&document);
        // Colours all blocks here and now. Attaching the highlighter only queues a first pass for
        // the event loop, which doesn't turn inside the benchmark.
        highlighter.rehighlight();
        benchmark::DoNotOptimize(document.blockCount());
    }
}
BENCHMARK(BM_RegexHighlighter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Set before QApplication, which picks its platform when constructed; a platform given from
    // outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Scripts compile against the application's dictionary.
    ApplicationScripting::install([] { return Document::document(); }, nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
