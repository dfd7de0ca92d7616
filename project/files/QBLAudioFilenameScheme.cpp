/*
 * Turns a base name, channel abbreviation and extension into a file name, and reads them back out
 * of one. Building is plain token replacement over the name joined to the expression; parsing
 * walks expression and file name together from their ends, so the base name is whatever remains on
 * the left. Both directions use the same two token strings, but parsing accepts just the
 * abbreviations and extensions in the fixed lists. The setters signal real changes only, which
 * lets an owner store a scheme whenever it is signalled.
 */
#include "project/files/QBLAudioFilenameScheme.h"

#include "project/core/QBLLocalizedString.h"

namespace {

const QString kExpression = QStringLiteral("expression");
const QString kEnabled = QStringLiteral("enabled");
const QString kLocked = QStringLiteral("locked");
const QString kAbbreviationToken = QStringLiteral("/abbr/");
const QString kExtensionToken = QStringLiteral("/ext/");

// Whether `token` ends at index `end` of `text` (exact case).
bool tokenEndsAt(const QString& text, qsizetype end, const QString& token)
{
    // For the 13-character "-/abbr/./ext/" with `end` 12 and "/ext/" (5 characters), start is 12 +
    // 1 - 5 = 8. A token longer than the text up to `end` gives a negative start and is refused
    // before the view is cut.
    const qsizetype start = end + 1 - token.size();
    return start >= 0 && QStringView(text).mid(start, token.size()) == token;
}

// The first candidate that ends at index `end` of the file name, ignoring
// letter case; null when none does.
QString candidateEndingAt(const QString& filename, qsizetype end, const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        const qsizetype start = end + 1 - candidate.size();
        if (start >= 0 && QStringView(filename).mid(start, candidate.size()).compare(candidate, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    // Null can stand for "no match" because no list entry is empty.
    return QString();
}

}  // namespace

QBLAudioFilenameScheme::QBLAudioFilenameScheme(const QString& expression) : m_expression(expression) {}

std::shared_ptr<QBLAudioFilenameScheme> QBLAudioFilenameScheme::schemeWithExpression(const QString& expression)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<QBLAudioFilenameScheme>(new QBLAudioFilenameScheme(expression));
}

std::shared_ptr<QBLAudioFilenameScheme> QBLAudioFilenameScheme::schemeWithProperties(const QVariantMap& properties)
{
    auto scheme = std::shared_ptr<QBLAudioFilenameScheme>(new QBLAudioFilenameScheme());
    scheme->setProperties(properties);
    return scheme;
}

const QStringList& QBLAudioFilenameScheme::channelAbbreviations()
{
    // Candidates are compared with the end of the text, so order matters where one entry is the
    // tail of another: "L" also ends "RL", and "C" ends "LC". The longer one must come first,
    // since the parser takes the first hit and does not go back to try another.
    static const QStringList list = {"LFE", "LSB", "RSB", "RL", "RR", "LC", "RC", "LW", "RW",
                                     "LH",  "RH",  "LS",  "RS", "CS", "LF", "L",  "R",  "C"};
    return list;
}

const QStringList& QBLAudioFilenameScheme::extensions()
{
    static const QStringList list = {"aif", "aiff", "wav", "w64"};
    return list;
}

void QBLAudioFilenameScheme::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(enabled);
}

void QBLAudioFilenameScheme::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    emit lockedChanged(locked);
}

void QBLAudioFilenameScheme::setExpression(const QString& expression)
{
    // QString treats null and empty as equal, so the extra test makes a switch between the two
    // count as a change.
    if (m_expression == expression && m_expression.isNull() == expression.isNull())
        return;
    m_expression = expression;
    emit expressionChanged(expression);
}

QVariantMap QBLAudioFilenameScheme::properties() const
{
    return {{kExpression, m_expression.isNull() ? QStringLiteral("") : m_expression},
            {kEnabled, m_enabled},
            {kLocked, m_locked}};
}

void QBLAudioFilenameScheme::setProperties(const QVariantMap& properties)
{
    if (properties.contains(kExpression))
        setExpression(properties.value(kExpression).toString());
    if (properties.contains(kEnabled))
        setEnabled(properties.value(kEnabled).toBool());
    if (properties.contains(kLocked))
        setLocked(properties.value(kLocked).toBool());
}

QString QBLAudioFilenameScheme::filenameForName(const QString& name, const QString& abbreviation,
                                                const QString& extension) const
{
    QString filename = name + m_expression;
    filename.replace(kAbbreviationToken, abbreviation.isNull() ? QStringLiteral("") : abbreviation);
    filename.replace(kExtensionToken, extension.isNull() ? QStringLiteral("") : extension);
    return filename;
}

QString QBLAudioFilenameScheme::descriptionWithExtension(const QString& extension) const
{
    return filenameForName(QBLLocalizedString(QStringLiteral("QBLAudioFilenameScheme_descriptionFilename")),
                           QStringLiteral("*"), extension);
}

std::optional<QVariantMap> QBLAudioFilenameScheme::parseFilename(const QString& filename) const
{
    // Right to left: the expression is matched against the end of the name.
    QVariantMap result;
    qsizetype e = m_expression.size() - 1;
    qsizetype f = filename.size() - 1;
    // "Take-L.wav" against "-/abbr/./ext/": "/ext/" takes "wav", "." matches itself, "/abbr/"
    // takes "L", "-" matches, and f stops at 3, leaving "Take".
    while (e >= 0 && f >= 0) {
        if (m_expression[e] == u'/') {
            const QStringList* candidates = nullptr;
            QString key;
            qsizetype tokenLength = 0;
            if (tokenEndsAt(m_expression, e, kExtensionToken)) {
                candidates = &extensions();
                key = QStringLiteral("extension");
                tokenLength = kExtensionToken.size();
            } else if (tokenEndsAt(m_expression, e, kAbbreviationToken)) {
                candidates = &channelAbbreviations();
                key = QStringLiteral("abbreviation");
                tokenLength = kAbbreviationToken.size();
            } else {
                // A slash is valid only as the end of a token; an expression with any other slash
                // reached here fits no file name.
                return std::nullopt;
            }
            const QString match = candidateEndingAt(filename, f, *candidates);
            if (match.isNull())
                return std::nullopt;
            // The list's spelling is stored, not the file's: "take-l.WAV" gives "L" and "wav".
            // Literal characters, in contrast, must match in case.
            result.insert(key, match);
            f -= match.size();
            e -= tokenLength;
        } else {
            if (m_expression[e] != filename[f])
                return std::nullopt;
            --e;
            --f;
        }
    }
    // The file name must hold the whole expression: "L.wav" has no room for
    // the "-" of "-/abbr/./ext/" and is not such a file.
    if (e >= 0)
        return std::nullopt;
    // f is -1 when nothing precedes the expression, which gives an empty name: "-L.wav" still
    // parses. An empty expression skips the loop and returns the whole file name as the name.
    result.insert(QStringLiteral("name"), filename.left(f + 1));
    return result;
}
