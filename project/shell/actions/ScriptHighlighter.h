#pragma once
// The colouring of an action's script. A text that compiles is coloured by
// its tokens (words, numbers, strings, symbols) and the comments between
// them; one that does not shows whole in the fixed-pitch font at 12 points,
// in purple, so that it still reads as what it is.

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>
#include <optional>
#include <vector>

class ScriptHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum class Kind { Word, Number, String, Symbol, Comment };
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        Kind kind = Kind::Word;
    };

    explicit ScriptHighlighter(QTextDocument* document);

    // The ranges of a script that compiles, in order and inside the text;
    // none when it does not compile.
    static std::optional<std::vector<Range>> rangesForScript(const QString& script);
    // The tell block every action script runs in (and is copied and saved as).
    static QString wrappedScript(const QString& script);
    static QTextCharFormat format(Kind kind);
    static QTextCharFormat failureFormat();

    // Compiles the document's text again and colours it anew.
    void refresh();
    bool compiled() const { return m_compiled; }
    const std::vector<Range>& ranges() const { return m_ranges; }

protected:
    void highlightBlock(const QString& text) override;

private:
    std::array<QTextCharFormat, 5> m_formats;
    QTextCharFormat m_failureFormat;
    std::vector<Range> m_ranges;
    bool m_compiled = false;
};
