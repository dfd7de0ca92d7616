/*
 * Parses an XML property list held in memory into a QVariant by pulling tokens from a single
 * QXmlStreamReader. read() turns away binary lists and runs Reader::document(), which walks
 * prolog, root value and epilog; value() picks the parser by element name and recurses through
 * dictionary() and array(), both built on items(). The methods share one token cursor, so each
 * value parser must stop on the end element of what it consumed before the next one may run. A
 * refusal at any depth fills the caller's PlatformError through corrupt() and travels up as false,
 * and read() then returns an invalid QVariant.
 */
#pragma once
// The property-list reader as it stood on QXmlStreamReader, kept only to
// compare the byte-level reader against: both must accept the same lists
// with the same values and refuse the same input.

#include "platform/foundation/PlatformError.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <limits>

namespace xmlstream {

// Returns false in every case, so a caller can report and leave in one return statement. A null
// error is allowed and drops the report.
inline bool fail(PlatformError* error, qint64 code, const char* text, const QString& detail)
{
    if (error) {
        *error = PlatformError::cocoa(code, QString::fromUtf8(text));
        if (!detail.isEmpty())
            error->userInfo.insert("NSDebugDescription", detail);
    }
    return false;
}

inline const char* const readCorruptText = "The data couldn't be read because it isn't in the correct format.";

// Takes a whole code point, so surrogate pairs must be joined first. Lone surrogates, U+FFFE and
// U+FFFF fall in the gaps between the ranges, as do the controls below 0x20 other than tab, line
// feed and carriage return.
inline bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// What makes a string unfit for XML, or an empty text when it is fit. The
// reader applies it too: a document in an odd encoding may decode to text
// that could never be written back.
inline QString unfitForXml(const QString& s)
{
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        char32_t c = it->unicode();
        // A pair is joined before the range test and the iterator steps over its low half: D83D
        // DE00 is judged once, as U+1F600. The test against cend() comes before the dereference,
        // for a string that ends in a high half.
        if (QChar::isHighSurrogate(c) && it + 1 != s.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        } else if (QChar::isSurrogate(c)) {
            // Reached by a low half with no high half before it, or a high half without a low one
            // after it.
            return QStringLiteral("String holds an unpaired surrogate");
        }
        if (!isXmlCharacter(c))
            return QStringLiteral("String holds the character U+%1, which XML cannot carry")
                .arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return {};
}


// ---------------------------------------------------------------- reading

class Reader {
public:
    Reader(const QByteArray& data, PlatformError* error) : xml(data), error(error)
    {
        // No DTD is processed, so nothing is ever expanded; this is a
        // backstop should a declaration slip through.
        xml.setEntityExpansionLimit(0);
    }

    bool document(QVariant* result);

private:
    QXmlStreamReader xml;
    // Not owned and may be null; when set, it must stay valid for as long as the reader is used.
    PlatformError* error;

    // Adds the line the stream has reached at the moment of refusal. The detail is substituted
    // last, so a "%1" in text quoted from the document is not taken for a place marker.
    bool corrupt(const QString& detail)
    {
        return fail(error, CocoaErrorCode::propertyListReadCorrupt, readCorruptText,
                    QStringLiteral("Line %1: %2").arg(xml.lineNumber()).arg(detail));
    }
    bool nextElement(QXmlStreamReader::TokenType* type);
    bool text(QString* out);
    bool emptyElement();
    bool value(int depth, QVariant* result);
    // item() is called with the cursor on a start element and must leave it on the matching end
    // element. If it returns false it must have reported the error already, since items() only
    // passes the false on.
    template <class Item>
    bool items(Item&& item);
    bool dictionary(int depth, QVariant* result);
    bool array(int depth, QVariant* result);
};

// Moves to the next start or end element, skipping comments, processing
// instructions and whitespace; anything else is refused.
inline bool Reader::nextElement(QXmlStreamReader::TokenType* type)
{
    // type is written only when true is returned. Indentation between tags arrives as Characters
    // tokens, which is why whitespace has to be let through here.
    for (;;) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            *type = xml.tokenType();
            return true;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                return corrupt(QStringLiteral("Unexpected text"));
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::Invalid:
            return corrupt(xml.errorString());
        default:
            return corrupt(QStringLiteral("Unexpected %1").arg(xml.tokenString()));
        }
    }
}

// The text content of the current element, up to its end tag.
inline bool Reader::text(QString* out)
{
    // One text may arrive in several pieces, split by a comment for instance, so they are joined:
    // a<!-- x -->b gives "ab". A child element falls to the default case and is refused.
    out->clear();
    for (;;) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
            out->append(xml.text());
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::EndElement: {
            // Checked once the pieces are joined, so the verdict covers the whole text as it would
            // be stored.
            const QString problem = unfitForXml(*out);
            return problem.isEmpty() || corrupt(problem);
        }
        case QXmlStreamReader::Invalid:
            return corrupt(xml.errorString());
        default:
            return corrupt(QStringLiteral("Unexpected %1 in text").arg(xml.tokenString()));
        }
    }
}

// Going through text() consumes the end tag and refuses child elements. Whitespace is tolerated,
// so <true> </true> passes while <true>x</true> does not.
inline bool Reader::emptyElement()
{
    QString content;
    if (!text(&content))
        return false;
    // text() stopped on the end element, which bears the same name as the start, so xml.name()
    // still fits the message.
    if (!content.trimmed().isEmpty())
        return corrupt(QStringLiteral("Unexpected text in <%1>").arg(xml.name()));
    return true;
}

// Tries signed first, so what fits in 63 bits comes out as qint64 and only 2^63 to 2^64-1 as
// quint64. 18446744073709551615 overflows the first attempt and is taken by the second.
inline bool parseInteger(QStringView s, QVariant* result)
{
    // Characters outside Latin-1 turn into a substitute that is no digit, so they fail the parse
    // below.
    const QByteArray latin = s.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // std::from_chars does not accept a leading plus, so it is stepped over by hand.
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end)
        return false;
    qint64 signedValue = 0;
    auto r = std::from_chars(begin, end, signedValue);
    // from_chars stops quietly at the first character it can't use, so "12abc" would pass as 12
    // without the check that it reached the end.
    if (r.ec == std::errc() && r.ptr == end) {
        *result = signedValue;
        return true;
    }
    // A negative number that failed above is malformed or below -2^63, and no unsigned type can
    // hold it.
    if (*begin == '-')
        return false;
    quint64 unsignedValue = 0;
    r = std::from_chars(begin, end, unsignedValue);
    if (r.ec == std::errc() && r.ptr == end) {
        *result = unsignedValue;
        return true;
    }
    return false;
}

inline bool parseReal(QStringView s, QVariant* result)
{
    // Lower-casing lets the names below match in whatever case the document writes them, such as
    // "NaN" or "Infinity".
    const QByteArray latin = s.trimmed().toLatin1().toLower();
    if (latin == "nan" || latin == "+nan" || latin == "-nan") {
        *result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    for (const char* inf : {"infinity", "inf", "+infinity", "+inf"})
        if (latin == inf) {
            *result = std::numeric_limits<double>::infinity();
            return true;
        }
    if (latin == "-infinity" || latin == "-inf") {
        *result = -std::numeric_limits<double>::infinity();
        return true;
    }
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end || *begin == '+')
        return false;
    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    // An overflowing number such as 1e999 comes back as out of range and is refused, not turned
    // into infinity.
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    *result = d;
    return true;
}

// Exactly "yyyy-MM-ddTHH:mm:ssZ", always UTC.
inline bool parseDate(QStringView s, QVariant* result)
{
    const QStringView text = s.trimmed();
    // Each 'd' stands for one digit; the other characters must match exactly.
    // "2024-02-29T12:30:05Z" fills the fields with 2024, 2, 29, 12, 30 and 5.
    static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    // sizeof counts the terminating null, hence the minus one: 20 characters. Equal length also
    // keeps pattern[i] in range in the loop.
    if (text.size() != qsizetype(sizeof pattern - 1))
        return false;
    int fields[6] = {};
    int field = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char p = pattern[i];
        if (p == 'd') {
            if (!(text[i] >= u'0' && text[i] <= u'9'))
                return false;
            fields[field] = fields[field] * 10 + (text[i].unicode() - '0');
        } else if (text[i] != QLatin1Char(p)) {
            return false;
        } else {
            // A separator closes the current field. The sixth, the final Z, takes the index to 6,
            // one past the array, but no digit follows it to be stored there.
            ++field;
        }
    }
    const QDate date(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5]);
    // The pattern checks only the shape; this refuses days and times that don't exist, such as
    // 2023-02-29 or hour 25.
    if (!date.isValid() || !time.isValid())
        return false;
    *result = QDateTime(date, time, Qt::UTC);
    return true;
}

// Hands each start element up to the container's end tag to item().
template <class Item>
inline bool Reader::items(Item&& item)
{
    QXmlStreamReader::TokenType type;
    for (;;) {
        if (!nextElement(&type))
            return false;
        // item() consumes the end tags of its own elements, so one seen here belongs to the
        // container. An empty container returns at once.
        if (type == QXmlStreamReader::EndElement)
            return true;
        if (!item())
            return false;
    }
}

inline bool Reader::dictionary(int depth, QVariant* result)
{
    QVariantMap map;
    const bool read = items([&] {
        if (xml.name() != u"key")
            return corrupt(QStringLiteral("Expected <key> in <dict>, found <%1>").arg(xml.name()));
        QString key;
        if (!text(&key))
            return false;
        QXmlStreamReader::TokenType type;
        if (!nextElement(&type))
            return false;
        // The cursor was on </key>, so an end element here is the dictionary's own.
        if (type == QXmlStreamReader::EndElement)
            return corrupt(QStringLiteral("Key \"%1\" has no value").arg(key));
        QVariant item;
        if (!value(depth + 1, &item))
            return false;
        // A repeated key replaces the earlier value, so the last one wins. The map sorts by key
        // and document order is lost.
        map.insert(key, item);
        return true;
    });
    if (read)
        *result = map;
    return read;
}

inline bool Reader::array(int depth, QVariant* result)
{
    QVariantList list;
    const bool read = items([&] {
        QVariant item;
        if (!value(depth + 1, &item))
            return false;
        list.append(item);
        return true;
    });
    if (read)
        *result = list;
    return read;
}

// Reads the value whose start element is the current token.
inline bool Reader::value(int depth, QVariant* result)
{
    // The root has depth 0 and scalars count as a level too, so a string inside maximumDepth
    // nested arrays is refused. Checking before the recursion bounds the stack a hostile nesting
    // could use.
    if (depth >= PropertyList::maximumDepth)
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    const QString name = xml.name().toString();
    if (name == u"dict")
        return dictionary(depth, result);
    if (name == u"array")
        return array(depth, result);
    // The result may be set although emptyElement() then fails; read() drops it on the false that
    // comes up.
    if (name == u"true" || name == u"false") {
        *result = name == u"true";
        return emptyElement();
    }
    QString content;
    if (name == u"string") {
        if (!text(&content))
            return false;
        *result = content;
        return true;
    }
    if (name == u"integer") {
        if (!text(&content))
            return false;
        // corrupt() runs only when the parse failed, and its false becomes the result. The quoted
        // content is cut to 40 characters to keep the message short.
        return parseInteger(content, result) || corrupt(QStringLiteral("Bad <integer> \"%1\"").arg(content.left(40)));
    }
    if (name == u"real") {
        if (!text(&content))
            return false;
        return parseReal(content, result) || corrupt(QStringLiteral("Bad <real> \"%1\"").arg(content.left(40)));
    }
    if (name == u"date") {
        if (!text(&content))
            return false;
        return parseDate(content, result) || corrupt(QStringLiteral("Bad <date> \"%1\"").arg(content.left(40)));
    }
    if (name == u"data") {
        if (!text(&content))
            return false;
        QByteArray base64 = content.toLatin1();
        // Lists wrap and indent their base64, and the strict decoding below would stop at the
        // first blank or line break.
        base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return corrupt(QStringLiteral("Bad base64 in <data>"));
        *result = decoded.decoded;
        return true;
    }
    return corrupt(QStringLiteral("Unknown element <%1>").arg(name.left(40)));
}

// True only once the stream has reached the end of the document, so a value may already be in
// result when the epilog is refused.
inline bool Reader::document(QVariant* result)
{
    // Prolog: declaration, an external DOCTYPE, comments, whitespace.
    for (;;) {
        const auto token = xml.readNext();
        // Tested outside the switch, where break leaves the loop; inside, it would leave only the
        // switch.
        if (token == QXmlStreamReader::StartElement)
            break;
        switch (token) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            continue;
        case QXmlStreamReader::Characters:
            if (xml.isWhitespace())
                continue;
            return corrupt(QStringLiteral("Text before the root element"));
        case QXmlStreamReader::DTD:
            // Apple's DOCTYPE only names the external DTD; an internal subset
            // is where entity bombs live.
            if (xml.text().contains(u'[') || !xml.entityDeclarations().isEmpty())
                return corrupt(QStringLiteral("Internal DTD subsets are not accepted"));
            continue;
        case QXmlStreamReader::Invalid:
            return corrupt(xml.errorString());
        default:
            return corrupt(QStringLiteral("Unexpected %1").arg(xml.tokenString()));
        }
    }
    QXmlStreamReader::TokenType type;
    // The <plist> wrapper is optional: a bare <dict> or <string> is accepted as the root.
    if (xml.name() == u"plist") {
        if (!nextElement(&type))
            return false;
        if (type == QXmlStreamReader::EndElement)
            return corrupt(QStringLiteral("Empty <plist>"));
        if (!value(0, result))
            return false;
        // value() stopped on its own end tag, so the next element must be </plist>; a start
        // element means a second value.
        if (!nextElement(&type))
            return false;
        if (type != QXmlStreamReader::EndElement)
            return corrupt(QStringLiteral("More than one value in <plist>"));
    } else if (!value(0, result)) {
        return false;
    }
    // Epilog: only comments and whitespace may follow.
    for (;;) {
        switch (xml.readNext()) {
        case QXmlStreamReader::EndDocument:
            return true;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::Characters:
            if (xml.isWhitespace())
                break;
            return corrupt(QStringLiteral("Text after the root element"));
        case QXmlStreamReader::Invalid:
            return corrupt(xml.errorString());
        default:
            return corrupt(QStringLiteral("Unexpected %1 after the root element").arg(xml.tokenString()));
        }
    }
}


// Each accepted element yields a typed value, so an invalid QVariant means failure. On success the
// error is left untouched.
inline QVariant read(const QByteArray& data, PlatformError* error = nullptr)
{
    // Checked before parsing, so the report names the real cause and not a syntax error at the
    // first byte.
    if (data.startsWith("bplist")) {
        fail(error, CocoaErrorCode::propertyListReadCorrupt, readCorruptText,
             QStringLiteral("Binary property lists are not supported"));
        return {};
    }
    Reader reader(data, error);
    QVariant result;
    if (!reader.document(&result))
        return {};
    return result;
}

} // namespace xmlstream
