#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const readCorruptText = "The data couldn't be read because it isn't in the correct format.";
const char* const writeInvalidText = "The data couldn't be written because it isn't in the correct format.";
const char* const debugDescriptionKey = "NSDebugDescription";

bool fail(PlatformError* error, qint64 code, const char* text, const QString& detail)
{
    if (error) {
        *error = PlatformError::cocoa(code, QString::fromUtf8(text));
        if (!detail.isEmpty())
            error->userInfo.insert(debugDescriptionKey, detail);
    }
    return false;
}

// ---------------------------------------------------------------- writing

// XML 1.0 cannot carry these, not even as character references: a string
// holding one would give a file that no conforming reader accepts.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// What makes a string unfit for XML, or an empty text when it is fit. The
// reader applies it too: a document in an odd encoding may decode to text
// that could never be written back.
QString unfitForXml(const QString& s)
{
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        char32_t c = it->unicode();
        if (QChar::isHighSurrogate(c) && it + 1 != s.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        } else if (QChar::isSurrogate(c)) {
            return QStringLiteral("String holds an unpaired surrogate");
        }
        if (!isXmlCharacter(c))
            return QStringLiteral("String holds the character U+%1, which XML cannot carry")
                .arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return {};
}

class Writer {
public:
    explicit Writer(PlatformError* error) : error(error) {}

    bool value(const QVariant& v, int indent);
    QByteArray out;

private:
    PlatformError* error;

    // Through append(const char*, n): QByteArray's fill insert does not grow
    // geometrically, which made every indent a copy of the whole output.
    void indentBy(int indent)
    {
        static constexpr char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        for (; indent > 0; indent -= 16)
            out.append(tabs, std::min(indent, 16));
    }
    bool escaped(const QString& s);
    bool invalid(const QString& detail) { return fail(error, CocoaErrorCode::propertyListWriteInvalid, writeInvalidText, detail); }
    void data(const QByteArray& bytes, int indent);
    template <class Items>
    bool container(const char* tag, bool empty, int indent, Items&& items);
    bool dictionary(const QVariantMap& map, int indent);
    bool array(const QVariantList& list, int indent);
};

bool Writer::escaped(const QString& s)
{
    const QString problem = unfitForXml(s);
    if (!problem.isEmpty())
        return invalid(problem);
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        char32_t c = it->unicode();
        if (it->isHighSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        // A literal CR would come back as LF after XML line-end normalization.
        case '\r': out.append("&#13;"); break;
        default: {
            char buf[4];
            int n = 0;
            if (c < 0x80) {
                buf[n++] = char(c);
            } else if (c < 0x800) {
                buf[n++] = char(0xC0 | (c >> 6));
                buf[n++] = char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                buf[n++] = char(0xE0 | (c >> 12));
                buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
                buf[n++] = char(0x80 | (c & 0x3F));
            } else {
                buf[n++] = char(0xF0 | (c >> 18));
                buf[n++] = char(0x80 | ((c >> 12) & 0x3F));
                buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
                buf[n++] = char(0x80 | (c & 0x3F));
            }
            out.append(buf, n);
        }
        }
    }
    return true;
}

// Base64 lines as Apple wraps them: 76 characters less 8 per indent level
// (counted up to 8 levels), each line indented like the tag.
void Writer::data(const QByteArray& bytes, int indent)
{
    indentBy(indent);
    out.append("<data>\n");
    const QByteArray encoded = bytes.toBase64();
    const int level = std::min(indent, 8);
    // A multiple of 4, so lines always break between groups.
    const qsizetype lineLength = 76 - 8 * level;
    for (qsizetype pos = 0; pos < encoded.size(); pos += lineLength) {
        indentBy(indent);
        out.append(encoded.mid(pos, lineLength));
        out.append('\n');
    }
    indentBy(indent);
    out.append("</data>\n");
}

// An empty container as one empty-element tag, else its start tag, what
// items() writes, and its end tag.
template <class Items>
bool Writer::container(const char* tag, bool empty, int indent, Items&& items)
{
    indentBy(indent);
    if (empty) {
        out.append('<').append(tag).append("/>\n");
        return true;
    }
    out.append('<').append(tag).append(">\n");
    if (!items())
        return false;
    indentBy(indent);
    out.append("</").append(tag).append(">\n");
    return true;
}

bool Writer::dictionary(const QVariantMap& map, int indent)
{
    return container("dict", map.isEmpty(), indent, [&] {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            indentBy(indent + 1);
            out.append("<key>");
            if (!escaped(it.key()))
                return false;
            out.append("</key>\n");
            if (!value(it.value(), indent + 1))
                return false;
        }
        return true;
    });
}

bool Writer::array(const QVariantList& list, int indent)
{
    return container("array", list.isEmpty(), indent, [&] {
        for (const QVariant& item : list)
            if (!value(item, indent + 1))
                return false;
        return true;
    });
}

bool Writer::value(const QVariant& v, int indent)
{
    if (indent >= PropertyList::maximumDepth)
        return invalid(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    switch (v.typeId()) {
    case QMetaType::Bool:
        indentBy(indent);
        out.append(v.toBool() ? "<true/>\n" : "<false/>\n");
        return true;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        indentBy(indent);
        out.append("<integer>").append(QByteArray::number(v.toLongLong())).append("</integer>\n");
        return true;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        indentBy(indent);
        out.append("<integer>").append(QByteArray::number(v.toULongLong())).append("</integer>\n");
        return true;
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = v.toDouble();
        indentBy(indent);
        out.append("<real>");
        if (std::isnan(d)) {
            out.append("nan");
        } else if (std::isinf(d)) {
            out.append(d < 0 ? "-infinity" : "+infinity");
        } else {
            // The shortest text that reads back as the same double.
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr - buf);
        }
        out.append("</real>\n");
        return true;
    }
    case QMetaType::QString:
        indentBy(indent);
        out.append("<string>");
        if (!escaped(v.toString()))
            return false;
        out.append("</string>\n");
        return true;
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime().toUTC();
        if (!dt.isValid() || dt.date().year() < 1 || dt.date().year() > 9999)
            return invalid(QStringLiteral("Date outside the years 1 to 9999"));
        indentBy(indent);
        const QDate d = dt.date();
        const QTime t = dt.time();
        out.append("<date>")
            .append(QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(), t.hour(),
                                      t.minute(), t.second())
                        .toLatin1())
            .append("</date>\n");
        return true;
    }
    case QMetaType::QByteArray:
        data(v.toByteArray(), indent);
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return array(v.toList(), indent);
    case QMetaType::QVariantMap:
        return dictionary(v.toMap(), indent);
    case QMetaType::QVariantHash: {
        // Sorted like a map, so that the bytes do not depend on hashing.
        const QVariantHash hash = v.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return dictionary(map, indent);
    }
    default:
        return invalid(QStringLiteral("Value of type %1 has no property-list type")
                           .arg(QString::fromLatin1(v.isValid() ? v.typeName() : "invalid")));
    }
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
    PlatformError* error;

    bool corrupt(const QString& detail)
    {
        return fail(error, CocoaErrorCode::propertyListReadCorrupt, readCorruptText,
                    QStringLiteral("Line %1: %2").arg(xml.lineNumber()).arg(detail));
    }
    bool nextElement(QXmlStreamReader::TokenType* type);
    bool text(QString* out);
    bool emptyElement();
    bool value(int depth, QVariant* result);
    template <class Item>
    bool items(Item&& item);
    bool dictionary(int depth, QVariant* result);
    bool array(int depth, QVariant* result);
};

// Moves to the next start or end element, skipping comments, processing
// instructions and whitespace; anything else is refused.
bool Reader::nextElement(QXmlStreamReader::TokenType* type)
{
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
bool Reader::text(QString* out)
{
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

bool Reader::emptyElement()
{
    QString content;
    if (!text(&content))
        return false;
    if (!content.trimmed().isEmpty())
        return corrupt(QStringLiteral("Unexpected text in <%1>").arg(xml.name()));
    return true;
}

bool parseInteger(QStringView s, QVariant* result)
{
    const QByteArray latin = s.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end)
        return false;
    qint64 signedValue = 0;
    auto r = std::from_chars(begin, end, signedValue);
    if (r.ec == std::errc() && r.ptr == end) {
        *result = signedValue;
        return true;
    }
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

bool parseReal(QStringView s, QVariant* result)
{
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
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    *result = d;
    return true;
}

// Exactly "yyyy-MM-ddTHH:mm:ssZ", always UTC.
bool parseDate(QStringView s, QVariant* result)
{
    const QStringView text = s.trimmed();
    static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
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
            ++field;
        }
    }
    const QDate date(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5]);
    if (!date.isValid() || !time.isValid())
        return false;
    *result = QDateTime(date, time, Qt::UTC);
    return true;
}

// Hands each start element up to the container's end tag to item().
template <class Item>
bool Reader::items(Item&& item)
{
    QXmlStreamReader::TokenType type;
    for (;;) {
        if (!nextElement(&type))
            return false;
        if (type == QXmlStreamReader::EndElement)
            return true;
        if (!item())
            return false;
    }
}

bool Reader::dictionary(int depth, QVariant* result)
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
        if (type == QXmlStreamReader::EndElement)
            return corrupt(QStringLiteral("Key \"%1\" has no value").arg(key));
        QVariant item;
        if (!value(depth + 1, &item))
            return false;
        map.insert(key, item);
        return true;
    });
    if (read)
        *result = map;
    return read;
}

bool Reader::array(int depth, QVariant* result)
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
bool Reader::value(int depth, QVariant* result)
{
    if (depth >= PropertyList::maximumDepth)
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    const QString name = xml.name().toString();
    if (name == u"dict")
        return dictionary(depth, result);
    if (name == u"array")
        return array(depth, result);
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
        base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return corrupt(QStringLiteral("Bad base64 in <data>"));
        *result = decoded.decoded;
        return true;
    }
    return corrupt(QStringLiteral("Unknown element <%1>").arg(name.left(40)));
}

bool Reader::document(QVariant* result)
{
    // Prolog: declaration, an external DOCTYPE, comments, whitespace.
    for (;;) {
        const auto token = xml.readNext();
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
    if (xml.name() == u"plist") {
        if (!nextElement(&type))
            return false;
        if (type == QXmlStreamReader::EndElement)
            return corrupt(QStringLiteral("Empty <plist>"));
        if (!value(0, result))
            return false;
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

} // namespace

QVariant PropertyList::read(const QByteArray& data, PlatformError* error)
{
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

QByteArray PropertyList::write(const QVariant& root, PlatformError* error)
{
    Writer writer(error);
    writer.out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n");
    if (!writer.value(root, 0))
        return {};
    writer.out.append("</plist>\n");
    return writer.out;
}

QVariant PropertyList::readFile(const QString& path, PlatformError* error)
{
    // Resources compiled into the program (":/resources/...") have no file descriptor.
    if (path.startsWith(QLatin1String(":/"))) {
        QFile resource(path);
        if (!resource.open(QIODevice::ReadOnly)) {
            if (error)
                *error = PlatformError::fromErrno(ENOENT, path);
            return {};
        }
        return read(resource.readAll(), error);
    }
    // POSIX calls, so that a failure reports its real errno.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = PlatformError::fromErrno(errno, path);
        return {};
    }
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(st.st_size);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            if (error)
                *error = PlatformError::fromErrno(err, path);
            return {};
        }
    }
    ::close(fd);
    return read(bytes, error);
}

bool PropertyList::writeFile(const QVariant& root, const QString& path, PlatformError* error)
{
    const QByteArray bytes = write(root, error);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    errno = 0;
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        ok = file.write(bytes) == bytes.size();
        if (ok)
            ok = file.commit();
        else
            file.cancelWriting();
    }
    if (!ok && error) {
        // QSaveFile keeps the errno of the failing call; EIO when it has none.
        *error = PlatformError::fromErrno(errno ? errno : EIO, path);
    }
    return ok;
}
