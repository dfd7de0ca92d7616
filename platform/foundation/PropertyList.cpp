/*
 * Reads and writes property lists as XML, and hands data in the binary form to its own reader.
 * Writing walks a QVariant tree into one buffer, which reaches the file only when the whole tree
 * was accepted. Reading runs one recursive parser over a byte range and yields either QVariants or
 * flat tables of nodes, keys and child indexes; the tables can also be filled from a source read
 * in pieces through a sliding window. There a step cut short by the window's end runs again with
 * more text, so views into the text must be used up before the window moves.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListTree.h"
#include "platform/foundation/PropertyListWriting.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <new>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using propertylistwriting::Output;

const char* const readCorruptText = "The data couldn't be read because it isn't in the correct format.";
const char* const writeInvalidText = "The data couldn't be written because it isn't in the correct format.";
const char* const debugDescriptionKey = "NSDebugDescription";

// Fills the error if the caller passed one and returns false in either case, so a failing function
// can end with return fail(...).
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
    // The gaps are the controls below U+0020 other than tab, LF and CR, the surrogates, and U+FFFE
    // and U+FFFF. Values above U+10FFFF fail too, which reference() relies on for its capped
    // number.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// The reader applies it too: a document in an odd encoding may decode to
// text that could never be written back.
QString propertylistwriting::unfitForXml(const QString& s)
{
    // The result is empty when the text is fit, else it describes the first offending character. A
    // surrogate pair is joined and stepped over as one character.
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        char32_t c = it->unicode();
        if (QChar::isHighSurrogate(c) && it + 1 != s.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        } else if (QChar::isSurrogate(c)) {
            return QStringLiteral("String holds an unpaired surrogate");
        }
        // At least four hex digits are shown, so the character 1 is reported as U+0001.
        if (!isXmlCharacter(c))
            return QStringLiteral("String holds the character U+%1, which XML cannot carry")
                .arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return {};
}

namespace {

using propertylistwriting::unfitForXml;

// Recursive writer: value() picks the form by the variant's type and comes back to itself through
// array() and dictionary(). After a failure `out` holds partial text, which the caller must
// discard.
class Writer {
public:
    explicit Writer(PlatformError* error) : error(error) {}

    // `indent` is both the number of tabs and the nesting depth; the root is written at 0.
    bool value(const QVariant& v, int indent);
    Output out;

private:
    PlatformError* error;

    void indentBy(int indent) { propertylistwriting::indentBy(out, indent); }
    bool escaped(const QString& s) { return propertylistwriting::escaped(out, s, error); }
    template <class Integer>
    void integer(Integer i)
    {
        out.append("<integer>");
        propertylistwriting::integerText(out, i);
        out.append("</integer>\n");
    }
    bool invalid(const QString& detail) { return fail(error, CocoaErrorCode::propertyListWriteInvalid, writeInvalidText, detail); }
    template <class Items>
    bool container(const char* tag, bool empty, int indent, Items&& items);
    bool dictionary(const QVariantMap& map, int indent);
    bool array(const QVariantList& list, int indent);
};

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
    // The error is already set at this point, so the half-written container is abandoned without
    // an end tag.
    if (!items())
        return false;
    indentBy(indent);
    out.append("</").append(tag).append(">\n");
    return true;
}

bool Writer::dictionary(const QVariantMap& map, int indent)
{
    // QVariantMap iterates in key order, so equal maps give the same sequence of entries.
    return container("dict", map.isEmpty(), indent, [&] {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            indentBy(indent + 1);
            out.append("<key>");
            if (!escaped(it.key()))
                return false;
            out.append("</key>\n");
            // The error is set where the bad value stands. On the way out each enclosing container
            // calls noteFailedKey with its own key or index, so the path is reported from the
            // inside outward. A key whose own text is refused returns above and is not part of it.
            if (!value(it.value(), indent + 1))
                return propertylistwriting::noteFailedKey(error, it.key());
        }
        return true;
    });
}

bool Writer::array(const QVariantList& list, int indent)
{
    return container("array", list.isEmpty(), indent, [&] {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (!value(list[i], indent + 1))
                return propertylistwriting::noteFailedKey(error, QString::number(i));
        return true;
    });
}

bool Writer::value(const QVariant& v, int indent)
{
    // The reader applies the same limit and also counts the root as 0, so a list it accepts is not
    // too deep to be written again.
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
        integer(v.toLongLong());
        return true;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        indentBy(indent);
        // Kept apart from the signed types so that values above 9223372036854775807 keep their
        // digits; parseInteger gives such a number back as a quint64.
        integer(v.toULongLong());
        return true;
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = v.toDouble();
        indentBy(indent);
        out.append("<real>");
        propertylistwriting::realText(out, d);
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
        // Converted before the year is checked, because the zone can change it: 9999-12-31T23:30
        // at UTC-1 is already in the year 10000, which the four-digit form has no room for.
        const QDateTime dt = v.toDateTime().toUTC();
        if (!dt.isValid() || dt.date().year() < 1 || dt.date().year() > 9999)
            return invalid(QStringLiteral("Date outside the years 1 to 9999"));
        indentBy(indent);
        const QDate d = dt.date();
        const QTime t = dt.time();
        char buf[32];
        // The form ends at whole seconds, so milliseconds are dropped.
        const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(),
                                    t.hour(), t.minute(), t.second());
        out.append("<date>").append(buf, n).append("</date>\n");
        return true;
    }
    case QMetaType::QByteArray:
        propertylistwriting::data(out, v.toByteArray(), indent);
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // A string list takes the same path, toList() turning it into a list of string variants.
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
        // An invalid variant has no type name and is reported as "invalid". One such value
        // anywhere in the tree fails the whole write.
        return invalid(QStringLiteral("Value of type %1 has no property-list type")
                           .arg(QString::fromLatin1(v.isValid() ? v.typeName() : "invalid")));
    }
}

// ---------------------------------------------------------------- reading

// The reader works on the UTF-8 bytes themselves (other encodings are
// converted first): it knows only what property lists use, and refuses the
// rest of XML's machinery (internal DTD subsets, declared entities), so no
// input expands beyond its own size.

bool isSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiNameStart(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

// Names are checked for what XML allows in ASCII; any other character
// passes (once its UTF-8 is valid): none of them names a known element.
bool isNameByte(uchar c)
{
    return isAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c >= 0x80;
}

// Bytes that end a plain run of text: markup, references, line ends,
// "]]>", controls and the start of every multi-byte character.
constexpr auto textStops = [] {
    std::array<bool, 256> stops{};
    // Tab and LF stand for themselves and are passed over. CR stops the run because content() has
    // to turn it into LF.
    for (int c = 0; c < 0x20; ++c)
        stops[c] = c != '\t' && c != '\n';
    for (int c = 0x80; c < 0x100; ++c)
        stops[c] = true;
    stops['<'] = stops['&'] = stops[']'] = true;
    return stops;
}();

// The length of the UTF-8 sequence at p (lead byte >= 0x80) holding an XML
// character, or 0 for a malformed sequence (overlong, surrogate, beyond
// U+10FFFF, cut short) or, unless `inName`, U+FFFE/U+FFFF.
int utf8Character(const char* p, const char* end, bool inName = false)
{
    const auto byte = [&](int i) { return uchar(p[i]); };
    const auto continuation = [&](int i) { return p + i < end && (byte(i) & 0xC0) == 0x80; };
    // Leads 0xC0 and 0xC1 could begin nothing but overlong forms, and those from 0xF5 on would
    // pass U+10FFFF; they match no branch and give 0, as does a stray continuation byte.
    const uchar lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC and length 3. E0 80 80 gives 0, which is
        // below 0x800 and so overlong; ED A0 80 gives the surrogate U+D800.
        const char32_t c = char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || (!inName && (c == 0xFFFE || c == 0xFFFF)) ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        const char32_t c = char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12
            | char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        // F4 90 80 80 works out to 0x110000 and is refused. The two-byte form needs no such test,
        // as its lead range already limits it to U+0080 through U+07FF.
        return c < 0x10000 || c > 0x10FFFF ? 0 : 4;
    }
    return 0;
}

// Expects a valid character, which reference() has checked with isXmlCharacter before the call.
// U+20AC takes the third branch and becomes E2 82 AC.
void appendUtf8(std::string* out, char32_t c)
{
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// QString::fromUtf8 drops a byte-order mark at the start; inside a value it
// is a character like any other.
QString textFromUtf8(std::string_view bytes)
{
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    QString marks;
    // Takes off all leading marks, since fromUtf8 would drop the second one if just the first were
    // removed; they are put back in front of the result.
    while (bytes.substr(0, 3) == bom) {
        marks += QChar(0xFEFF);
        bytes.remove_prefix(3);
    }
    const QString rest = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return marks.isEmpty() ? rest : marks + rest;
}

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return uchar(c) < 0x80; });
}

// Text trimmed as QString::trimmed() does (Unicode spaces too), as Latin-1
// bytes like QString::toLatin1() gives them; plain ASCII stays a view of the
// text, anything else is converted into `holder`.
std::string_view trimmedLatin1(std::string_view text, QByteArray& holder)
{
    // The result points into `text` or into `holder`, so both must outlive it. On this path a
    // no-break space around a number is trimmed too, which the byte loops below would not
    // recognise.
    if (!isAscii(text)) {
        holder = textFromUtf8(text).trimmed().toLatin1();
        return std::string_view(holder.constData(), size_t(holder.size()));
    }
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Signed is tried first, then unsigned: 42 becomes a qint64, 9223372036854775808 overflows that
// and becomes a quint64, and a number beyond 64 bits is refused. Tree::scalarNode tells Integer
// from Unsigned by these two types.
bool parseInteger(std::string_view latin, QVariant* result)
{
    const char* begin = latin.data();
    const char* end = begin + latin.size();
    // from_chars does not accept a leading plus.
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end)
        return false;
    qint64 signedValue = 0;
    auto r = std::from_chars(begin, end, signedValue);
    // Both tests are needed: 12a parses as 12 without an error but stops before the end.
    if (r.ec == std::errc() && r.ptr == end) {
        *result = signedValue;
        return true;
    }
    // A negative number that does not fit a qint64 has no unsigned form either.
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

// `lower` must be passed in lower case; just the ASCII letters of `text` are folded.
bool equalsIgnoringCase(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size()
        && std::equal(text.begin(), text.end(), lower.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; });
}

// from_chars takes the exponent, "inf" and "nan" in either case.
bool parseReal(std::string_view latin, QVariant* result)
{
    // The special words are compared as a whole before from_chars is tried, because it knows no
    // plus sign. They include the forms that realText writes.
    const auto is = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equalsIgnoringCase(latin, w); });
    };
    if (is({"nan", "+nan", "-nan"})) {
        *result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (is({"infinity", "inf", "+infinity", "+inf"})) {
        *result = std::numeric_limits<double>::infinity();
        return true;
    }
    if (is({"-infinity", "-inf"})) {
        *result = -std::numeric_limits<double>::infinity();
        return true;
    }
    const char* begin = latin.data();
    const char* end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end || *begin == '+')
        return false;
    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    // 1e999 is out of range for a double and fails here instead of turning into infinity.
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    *result = d;
    return true;
}

// Exactly "yyyy-MM-ddTHH:mm:ssZ", always UTC.
bool parseDate(std::string_view text, QVariant* result)
{
    static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof pattern - 1)
        return false;
    // `field` moves on at each separator, so 2024-03-05T06:07:08Z fills {2024, 3, 5, 6, 7, 8}. The
    // final Z moves it to 6, but by then the last digit has been stored.
    int fields[6] = {};
    int field = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char p = pattern[i];
        if (p == 'd') {
            if (!(text[i] >= '0' && text[i] <= '9'))
                return false;
            fields[field] = fields[field] * 10 + (text[i] - '0');
        } else if (text[i] != p) {
            return false;
        } else {
            ++field;
        }
    }
    // Text of the right form may still name no date: February 30, month 13, year 0 and second 60
    // are refused here.
    const QDate date(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5]);
    if (!date.isValid() || !time.isValid())
        return false;
    *result = QDateTime(date, time, Qt::UTC);
    return true;
}

// Keys and short strings repeat throughout a document (every edit has a
// "location"): equal ones share one QString instead of each allocating.
class StringCache {
public:
    QString get(std::string_view bytes)
    {
        // Longer strings bypass the table, so a slot holds at most 40 bytes of text.
        if (bytes.size() > maximumLength)
            return textFromUtf8(bytes);
        uint32_t hash = 2166136261u;
        for (char c : bytes)
            hash = (hash ^ uchar(c)) * 16777619u;
        // Each hash value has one slot. A different string that lands there replaces the earlier
        // one; this costs another conversion later but gives no wrong text, since the bytes
        // themselves are compared.
        Entry& entry = entries[hash % entries.size()];
        if (!entry.used || entry.bytes != bytes) {
            entry.used = true;
            entry.bytes.assign(bytes);
            entry.string = textFromUtf8(bytes);
        }
        return entry.string;
    }

private:
    static constexpr size_t maximumLength = 40;
    struct Entry {
        // Tells a fresh slot from one that holds the empty string.
        bool used = false;
        std::string bytes;
        QString string;
    };
    std::vector<Entry> entries = std::vector<Entry>(1024);
};

// Recursive-descent parser over the bytes from `p` to `end`, for one document per object. A method
// that fails returns false through corrupt(), except uidReference(), where false means that the
// general way must be tried. Names and text are handed out as views: one into the window ends with
// the next more(), one into `scratch` with the next content() that has to copy.
class Reader {
public:
    explicit Reader(PlatformError* error, propertylisttree::Tree* tree = nullptr) : error(error), tree(tree) {}

    // Into a QVariant, or into the tree's root node index.
    template <class Result>
    bool document(const QByteArray& data, Result* result);
    // Into the tree from text read in pieces through a window.
    bool document(propertylisttree::Source& source, quint32* root);
    bool tooLarge() const { return m_tooLarge; }

private:
    struct Tag {
        std::string_view name;
        bool empty = false;
    };

    PlatformError* error;
    const char* base = nullptr; // where line counting starts
    const char* p = nullptr;
    const char* end = nullptr;
    // Lines passed before convert() replaced the text, as `base` then points to the converted
    // bytes.
    int lineBase = 0;
    // Set once the bytes are UTF-8 converted from another encoding.
    bool converted = false;
    QByteArray convertedBytes;
    std::string scratch;
    // A member so that its storage is reused from tag to tag; startTag() clears it.
    std::vector<std::string_view> attributeNames;
    StringCache strings;
    // Reading into a tree: the entries of the containers still open.
    propertylisttree::Tree* tree = nullptr;
    // Works as a stack: an open container owns the entries from its own `first` on, and they are
    // cut off again when it closes.
    std::vector<quint32> pending;
    struct Hash {
        using is_transparent = void;
        // Together with is_transparent this lets find() take a string_view, so looking up a known
        // key allocates nothing.
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, quint32, Hash, std::equal_to<>> keyIndexes;
    // Index of the key CF$UID, or npos until that key has been met.
    quint32 uidKey = propertylisttree::Tree::npos;
    // Reading in pieces: the window holds the text from `windowOffset` to
    // `end`. `exhausted` once it reaches the end of the text, as it always
    // does when the text is whole in memory.
    propertylisttree::Source* source = nullptr;
    std::unique_ptr<char[]> window;
    size_t windowCapacity = 0;
    qint64 windowOffset = 0;
    // Bytes obtained from the source so far, for the size limit in more().
    qint64 readSoFar = 0;
    // With fewer bytes than this left, piece() refills before it starts a step, which makes the
    // step less likely to be cut short and run twice.
    ptrdiff_t lookahead = 0;
    bool exhausted = true;
    bool m_tooLarge = false;

    bool corrupt(const QString& detail)
    {
        // Cut short by the window's end, not by the text's: the piece is
        // read again with more of it.
        if (!exhausted)
            return false;
        // Lines are counted when an error is reported, not while reading. Text that has already
        // left the window is counted by reading it from the source again.
        int line = lineBase + int(std::count(base, std::min(p, end), '\n')) + 1;
        if (windowOffset > 0)
            line += linesBefore(windowOffset);
        return fail(error, CocoaErrorCode::propertyListReadCorrupt, readCorruptText,
                    QStringLiteral("Line %1: %2").arg(line).arg(detail));
    }
    int linesBefore(qint64 offset);
    bool more(const char* keep, size_t want);
    void readRest();
    // One step of the reading that keeps nothing of the text it passed
    // (a container's entry, say) again with more text while the window's
    // end cuts it short.
    template <class Step>
    bool piece(Step&& step)
    {
        // A step may run several times from the same place, so until it is bound to succeed it may
        // change just what is harmless to repeat, such as entering a key. A nested container moves
        // the window itself, which makes the outer `mark` stale; but it fails only once the text
        // is exhausted, and then `mark` is no longer used.
        if (!exhausted && end - p < lookahead)
            more(p, 0);
        for (;;) {
            const char* const mark = p;
            if (step())
                return true;
            // Until the text is exhausted a genuine error cannot be told from a cut, so it is
            // reported after the remaining text has been brought in.
            if (exhausted)
                return false;
            p = mark;
            // Asking for twice the unread bytes grows the window when they fill more than half of
            // it; otherwise moving them to the front makes room enough.
            more(mark, size_t(end - mark) * 2);
        }
    }
    bool prolog(Tag* root);
    template <class Result>
    bool body(Result* result);
    bool premature() { return corrupt(QStringLiteral("Premature end of document")); }
    bool badEncoding() { return corrupt(QStringLiteral("Encountered incorrectly encoded content")); }
    bool at(std::string_view literal) const
    {
        // The length is tested first, so a literal cut off by `end` does not match and nothing
        // behind `end` is read.
        return size_t(end - p) >= literal.size() && std::memcmp(p, literal.data(), literal.size()) == 0;
    }
    bool expect(char c)
    {
        if (p == end)
            return premature();
        if (*p != c)
            return corrupt(QStringLiteral("Expected '%1'").arg(QLatin1Char(c)));
        ++p;
        return true;
    }
    void skipSpace()
    {
        while (p != end && isSpaceByte(*p))
            ++p;
    }
    bool convert(QStringDecoder& decoder, QByteArrayView bytes);
    bool xmlDeclaration();
    bool name(std::string_view* out, bool strict = false);
    bool character();
    bool reference(std::string* out);
    bool comment();
    bool processingInstruction();
    bool doctype();
    bool attributeValue(bool* empty);
    bool startTag(Tag* tag);
    bool endTag(std::string_view open);
    bool nextElement(std::string_view container, Tag* tag, bool* isEnd);
    bool content(const Tag& tag, std::string_view* text);
    bool value(const Tag& tag, int depth, QVariant* result);
    bool dictionary(int depth, QVariant* result);
    bool array(int depth, QVariant* result);
    bool scalar(const Tag& tag, QVariant* result);
    // Into the tree: each value's node index.
    bool value(const Tag& tag, int depth, quint32* index);
    bool dictionary(int depth, quint32* index);
    bool array(int depth, quint32* index);
    quint32 key(std::string_view text);
    bool uidReference(quint32* index);
    quint32 addNode(const propertylisttree::Node& node);
    quint32 addContainer(propertylisttree::Node::Kind kind, size_t base, quint32 count);
    QString shown(std::string_view text) const
    {
        return QString::fromUtf8(text.data(), qsizetype(std::min<size_t>(text.size(), 160))).left(40);
    }
};

// Decodes bytes from another encoding and carries on with them as UTF-8.
bool Reader::convert(QStringDecoder& decoder, QByteArrayView bytes)
{
    // `p` must still stand at the start of `bytes`, as the lines before it are counted below. The
    // new text is owned by `convertedBytes`, so views into it last as long as the reader.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return badEncoding();
    // UTF-8 has no form for these, and XML no place.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A valid pair is skipped as a whole, so that its low half is not taken for a stray one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return corrupt(QStringLiteral("String holds an unpaired surrogate"));
    }
    // Has to come before `base` moves to the new buffer. A declaration with one line break inside
    // adds 1 to the line numbers reported later.
    lineBase += int(std::count(base, p, '\n'));
    convertedBytes = text.toUtf8();
    converted = true;
    base = p = convertedBytes.constData();
    end = p + convertedBytes.size();
    return true;
}

// "<?xml version="1.0" encoding="..." standalone="..."?>", only at the very
// start; an encoding other than UTF-8 converts the rest.
bool Reader::xmlDeclaration()
{
    // Skips "<?xml", which prolog() has matched. The space after it is left for the first
    // pseudo-attribute, which requires one.
    p += 5;
    // Reads one name="value" with the space before it. On false `p` may have moved part of the
    // way, so for an optional attribute the caller sets it back to `mark`.
    const auto pseudoAttribute = [&](std::string_view attribute, std::string_view* value) {
        const char* before = p;
        skipSpace();
        if (p == before || !at(attribute))
            return false;
        p += attribute.size();
        skipSpace();
        if (p == end || *p != '=')
            return false;
        ++p;
        skipSpace();
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        const char* start = p;
        while (p != end && *p != quote)
            ++p;
        if (p == end)
            return false;
        *value = std::string_view(start, size_t(p - start));
        ++p;
        return true;
    };
    const auto invalid = [&] {
        return p == end ? premature() : corrupt(QStringLiteral("Invalid attribute in XML declaration"));
    };
    std::string_view version, encoding, standalone;
    if (!pseudoAttribute("version", &version))
        return invalid();
    if (version != "1.0")
        return corrupt(QStringLiteral("Unsupported XML version"));
    const char* mark = p;
    if (!pseudoAttribute("encoding", &encoding))
        p = mark;
    mark = p;
    if (!pseudoAttribute("standalone", &standalone))
        p = mark;
    else if (standalone != "yes" && standalone != "no")
        return corrupt(QStringLiteral("Standalone accepts only yes or no"));
    skipSpace();
    if (!at("?>"))
        return invalid();
    p += 2;
    // A null view means that no encoding was given. For encoding="" the view is empty but has a
    // pointer, so it goes on to the name check and is refused there.
    if (encoding.data() == nullptr)
        return true;
    const bool encodingNameValid = !encoding.empty() && std::isalpha(uchar(encoding.front()))
        && std::all_of(encoding.begin(), encoding.end(),
                       [](char c) { return std::isalnum(uchar(c)) || c == '.' || c == '_' || c == '-'; });
    if (!encodingNameValid)
        return corrupt(QStringLiteral("Invalid encoding name"));
    // A view is not NUL-terminated, so the name is copied before c_str() is handed to Qt.
    const std::string encodingName(encoding);
    const auto known = QStringConverter::encodingForName(encodingName.c_str());
    if (converted) {
        // Read as UTF-16 or UTF-32 by its byte-order mark or first character:
        // a declared 8-bit encoding cannot describe it.
        if (known && *known != QStringConverter::Utf8 && *known != QStringConverter::Latin1
            && *known != QStringConverter::System)
            return true;
        return badEncoding();
    }
    if (known == QStringConverter::Utf8)
        return true;
    // A name outside Qt's own list of encodings is still tried by name; isValid() tells whether a
    // converter was found.
    QStringDecoder decoder = known ? QStringDecoder(*known) : QStringDecoder(encodingName.c_str());
    if (!decoder.isValid())
        return corrupt(QStringLiteral("Encoding %1 is unsupported").arg(QString::fromLatin1(encodingName.c_str())));
    // The decoder takes the text in one go, so the remainder is loaded first. Loading may move
    // `p`, which is why the byte range is formed afterwards.
    readRest();
    return convert(decoder, QByteArrayView(p, end - p));
}

// U+FFFE and U+FFFF pass inside names but do not start one; `strict` (for
// processing-instruction targets) refuses them, ':' and any non-ASCII
// character that is not a letter, digit or mark.
bool Reader::name(std::string_view* out, bool strict)
{
    if (p == end)
        return premature();
    if ((!isAsciiNameStart(uchar(*p)) && uchar(*p) < 0x80) || (strict && *p == ':'))
        return corrupt(QStringLiteral("Invalid XML name"));
    const char* start = p;
    // Every byte from 0x80 on counts as a name byte here, but its sequence is decoded and checked
    // before it is stepped over.
    while (p != end && isNameByte(uchar(*p))) {
        if (uchar(*p) < 0x80) {
            if (strict && *p == ':')
                return corrupt(QStringLiteral("Invalid XML name"));
            ++p;
        } else if (const int n = utf8Character(p, end, !strict && p != start)) {
            if (strict) {
                // Letters, digits and marks, as the classic XML name rules have it.
                const QString c = QString::fromUtf8(p, n);
                // Two UTF-16 units are one character above U+FFFF, joined here for the category
                // tests.
                const char32_t u = c.size() == 2 ? QChar::surrogateToUcs4(c[0], c[1]) : c[0].unicode();
                if (!QChar::isLetterOrNumber(u) && !QChar::isMark(u))
                    return corrupt(QStringLiteral("Invalid XML name"));
            }
            p += n;
        } else {
            return badEncoding();
        }
    }
    *out = std::string_view(start, size_t(p - start));
    return true;
}

// Steps over one character, which must be valid UTF-8 and one XML allows.
bool Reader::character()
{
    // The caller must have made sure that `p` is before `end`.
    const uchar c = uchar(*p);
    if (c < 0x80) {
        if (c < 0x20 && !isSpaceByte(char(c)))
            return corrupt(QStringLiteral("Invalid XML character"));
        ++p;
        return true;
    }
    const int n = utf8Character(p, end);
    if (n == 0)
        return badEncoding();
    p += n;
    return true;
}

// "&name;" for the five XML entities, "&#n;" and "&#xh;": no other entity
// exists, since no DTD is read.
bool Reader::reference(std::string* out)
{
    // `p` stands at '&'. With `out` null the reference is checked and dropped, which is what
    // attributeValue() needs.
    ++p;
    if (p == end)
        return premature();
    if (*p == '#') {
        ++p;
        const bool hex = p != end && *p == 'x';
        if (hex)
            ++p;
        char32_t c = 0;
        int digits = 0;
        for (; p != end; ++p, ++digits) {
            int d;
            if (*p >= '0' && *p <= '9')
                d = *p - '0';
            else if (hex && *p >= 'a' && *p <= 'f')
                d = *p - 'a' + 10;
            else if (hex && *p >= 'A' && *p <= 'F')
                d = *p - 'A' + 10;
            else
                break;
            // Capped at 0x110000, one past the last code point, so that a long number cannot wrap
            // round to a valid character: &#4294967361; is 2^32 + 65 and would otherwise read as
            // 'A'.
            c = std::min<char32_t>(c * (hex ? 16 : 10) + char32_t(d), 0x110000);
        }
        if (p == end)
            return premature();
        // &#; has no digits and &#0; names no permitted character, so both are refused; &#x41;
        // passes and gives 'A'.
        if (*p != ';' || digits == 0 || !isXmlCharacter(c))
            return corrupt(QStringLiteral("Invalid character reference"));
        ++p;
        if (out)
            appendUtf8(out, c);
        return true;
    }
    std::string_view entity;
    if (!name(&entity))
        return false;
    if (!expect(';'))
        return false;
    char c;
    if (entity == "lt")
        c = '<';
    else if (entity == "gt")
        c = '>';
    else if (entity == "amp")
        c = '&';
    else if (entity == "quot")
        c = '"';
    else if (entity == "apos")
        c = '\'';
    else
        return corrupt(QStringLiteral("Entity '%1' not declared").arg(shown(entity)));
    if (out)
        out->push_back(c);
    return true;
}

// "<!-- ... -->"; "--" may not occur inside.
bool Reader::comment()
{
    p += 4;
    for (;;) {
        if (p == end)
            return premature();
        // The first "--" has to be the end of the comment, so "--->" is refused: its third '-'
        // stands where '>' is expected.
        if (*p == '-' && p + 1 != end && p[1] == '-') {
            p += 2;
            return expect('>');
        }
        if (!character())
            return false;
    }
}

// "<?target ...?>": skipped; the target "xml" is reserved for the
// declaration at the very start.
bool Reader::processingInstruction()
{
    p += 2;
    std::string_view target;
    if (!name(&target, true))
        return false;
    // The case is ignored, so the target XML is refused as well. A longer target such as
    // xml-stylesheet passes.
    if (target.size() == 3 && QByteArrayView(target.data(), 3).compare("xml", Qt::CaseInsensitive) == 0)
        return corrupt(QStringLiteral("XML declaration not at start of document"));
    if (p != end && !isSpaceByte(*p) && !at("?>"))
        return corrupt(QStringLiteral("Expected a space or '?>' after the target"));
    for (;;) {
        if (p == end)
            return premature();
        if (at("?>")) {
            p += 2;
            return true;
        }
        if (!character())
            return false;
    }
}

// Only the external form: "<!DOCTYPE name>", "<!DOCTYPE name SYSTEM "uri">"
// or "<!DOCTYPE name PUBLIC "id" "uri">". An internal subset, where
// entities would be declared, is refused.
bool Reader::doctype()
{
    const char* start = p;
    p += 9;
    const char* close = static_cast<const char*>(std::memchr(p, '>', size_t(end - p)));
    // Looks as far as the first '>', or to the end without one. A '>' inside a quoted literal ends
    // this look early, which is why the whole declaration is searched again at the bottom.
    if (std::find(start, close ? close : end, '[') != (close ? close : end))
        return corrupt(QStringLiteral("Internal DTD subsets are not accepted"));
    const auto required = [&] {
        const char* before = p;
        skipSpace();
        return p != before || corrupt(QStringLiteral("Expected a space in DOCTYPE"));
    };
    const auto literal = [&](bool publicId) {
        if (p == end)
            return premature();
        if (*p != '"' && *p != '\'')
            return corrupt(QStringLiteral("Expected a quoted literal in DOCTYPE"));
        const char quote = *p++;
        for (;;) {
            if (p == end)
                return premature();
            if (*p == quote) {
                ++p;
                return true;
            }
            if (publicId) {
                const char c = *p;
                // A public identifier has a small fixed alphabet. Of the whitespace it contains
                // space, CR and LF, but not tab.
                if (!(isSpaceByte(c) && c != '\t') && !std::isalnum(uchar(c))
                    && std::string_view("-'()+,./:=?;!*#@$_%").find(c) == std::string_view::npos)
                    return corrupt(QStringLiteral("Invalid PUBLIC identifier"));
                ++p;
            } else if (*p == '<' || *p == '&') {
                return corrupt(QStringLiteral("Unexpected '%1' in DOCTYPE").arg(QLatin1Char(*p)));
            } else if (!character()) {
                return false;
            }
        }
    };
    // The root's name is taken loosely (it is never compared with
    // anything): up to a space or punctuation, with at most one ':' inside.
    if (!required())
        return false;
    const char* rootStart = p;
    const auto inRootName = [](char c) {
        return !isSpaceByte(c) && !(std::ispunct(uchar(c)) && std::string_view("-._:~`@").find(c) == std::string_view::npos);
    };
    if (p != end && (uchar(*p) < 0x20 || std::isdigit(uchar(*p)) || *p == ':' || *p == '-' || *p == '.'))
        return corrupt(QStringLiteral("Invalid XML name"));
    while (p != end && inRootName(*p)) {
        if (uchar(*p) < 0x80) {
            ++p;
        } else if (const int n = utf8Character(p, end, true)) {
            p += n;
        } else {
            return badEncoding();
        }
    }
    const std::string_view root(rootStart, size_t(p - rootStart));
    // a:b passes, while a: and a:b:c do not.
    if (root.empty() || std::count(root.begin(), root.end(), ':') > 1 || root.front() == ':' || root.back() == ':')
        return corrupt(QStringLiteral("Invalid XML name"));
    const char* before = p;
    skipSpace();
    if (p != before && (at("SYSTEM") || at("PUBLIC"))) {
        const bool isPublic = at("PUBLIC");
        // Both keywords are six letters long.
        p += 6;
        if (!required())
            return false;
        // PUBLIC takes two literals with a space between them; SYSTEM takes just the second one.
        if (isPublic && (!literal(true) || !required()))
            return false;
        if (!literal(false))
            return false;
        skipSpace();
    }
    if (!expect('>'))
        return false;
    // Also inside a literal, as '[' was refused before.
    if (std::find(start, p, '[') != p)
        return corrupt(QStringLiteral("Internal DTD subsets are not accepted"));
    return true;
}

// Checks a quoted value and drops it. `empty` is reported for startTag(), which refuses a prefix
// declaration with an empty value.
bool Reader::attributeValue(bool* empty)
{
    if (p == end)
        return premature();
    if (*p != '"' && *p != '\'')
        return corrupt(QStringLiteral("Expected a quoted attribute value"));
    const char quote = *p++;
    const char* start = p;
    for (;;) {
        if (p == end)
            return premature();
        if (*p == quote)
            break;
        if (*p == '<')
            return corrupt(QStringLiteral("Unexpected '<' in an attribute value"));
        if (*p == '&') {
            if (!reference(nullptr))
                return false;
        } else if (!character()) {
            return false;
        }
    }
    *empty = p == start;
    ++p;
    return true;
}

// From the name after '<' to the closing ">" or "/>". Attributes are
// checked for form and skipped: no value has any.
bool Reader::startTag(Tag* tag)
{
    if (!name(&tag->name))
        return false;
    attributeNames.clear();
    for (;;) {
        // The start of the whitespace is remembered because space is optional before '>' and '/'
        // but required before an attribute: a="1"b="2" is refused at the b.
        const char* before = p;
        skipSpace();
        if (p == end)
            return premature();
        if (*p == '>') {
            ++p;
            tag->empty = false;
            return true;
        }
        if (*p == '/') {
            ++p;
            tag->empty = true;
            return expect('>');
        }
        if (p == before)
            return corrupt(QStringLiteral("Expected '>' or '/'"));
        std::string_view attribute;
        bool emptyValue = false;
        if (!name(&attribute))
            return false;
        skipSpace();
        if (!expect('='))
            return false;
        skipSpace();
        if (!attributeValue(&emptyValue))
            return false;
        if (std::find(attributeNames.begin(), attributeNames.end(), attribute) != attributeNames.end())
            return corrupt(QStringLiteral("Attribute '%1' redefined").arg(shown(attribute)));
        attributeNames.push_back(attribute);
        const size_t colon = attribute.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view prefix = attribute.substr(0, colon);
            if (prefix == "xmlns") {
                if (emptyValue)
                    return corrupt(QStringLiteral("Illegal namespace declaration"));
            } else if (prefix != "xml") {
                return corrupt(QStringLiteral("Namespace prefix '%1' not declared").arg(shown(prefix)));
            }
        }
    }
}

// From the name after "</" to its ">".
bool Reader::endTag(std::string_view open)
{
    std::string_view closing;
    if (!name(&closing))
        return false;
    if (closing != open)
        return corrupt(QStringLiteral("Opening and ending tag mismatch"));
    skipSpace();
    return expect('>');
}

// Moves to the next start tag, or to the container's end tag, skipping
// comments, processing instructions and whitespace; anything else is refused.
bool Reader::nextElement(std::string_view container, Tag* tag, bool* isEnd)
{
    for (;;) {
        skipSpace();
        if (p == end)
            return premature();
        // With a single byte left it is not yet known what the '<' begins.
        if (*p != '<' || end - p < 2)
            return *p != '<' ? corrupt(QStringLiteral("Unexpected text")) : premature();
        switch (p[1]) {
        case '/':
            // The end tag must name the container being read, so wrongly nested tags fail in
            // endTag().
            p += 2;
            *isEnd = true;
            return endTag(container);
        case '?':
            if (!processingInstruction())
                return false;
            break;
        case '!':
            if (!at("<!--"))
                return corrupt(QStringLiteral("Unexpected text"));
            if (!comment())
                return false;
            break;
        default:
            ++p;
            *isEnd = false;
            return startTag(tag);
        }
    }
}

// The text of the element whose start tag was just read, through its end
// tag: references resolved, CDATA taken as it stands, comments and
// processing instructions dropped, line ends as LF. A view of the input
// where nothing had to change, else of the scratch buffer.
bool Reader::content(const Tag& tag, std::string_view* text)
{
    // An empty-element tag such as <string/> has no end tag to look for and gives empty text.
    if (tag.empty) {
        *text = {};
        return true;
    }
    // `run` is the start of the text not copied yet. Plain abc needs no copy and comes back as a
    // view. In a&lt;b the '&' flushes a, reference() appends '<' and the end tag flushes b, so the
    // result a<b comes from `scratch`.
    bool copied = false;
    const char* run = p;
    const auto flush = [&] {
        if (!copied)
            scratch.clear();
        copied = true;
        scratch.append(run, size_t(p - run));
    };
    for (;;) {
        // Fast path over bytes that need neither a check nor a change.
        while (p != end && !textStops[uchar(*p)])
            ++p;
        if (p == end)
            return premature();
        switch (*p) {
        case '<':
            if (end - p < 2)
                return premature();
            if (p[1] == '/') {
                if (copied) {
                    // Has to run before `p` moves past the end tag, since it copies everything
                    // from `run` to `p`.
                    flush();
                    *text = scratch;
                } else {
                    *text = std::string_view(run, size_t(p - run));
                }
                p += 2;
                return endTag(tag.name);
            }
            // Saves the text before the markup. `run` restarts behind it, so the delimiters and
            // whatever is skipped stay out of the result.
            flush();
            if (at("<!--")) {
                if (!comment())
                    return false;
            } else if (at("<![CDATA[")) {
                p += 9;
                for (;;) {
                    if (p == end)
                        return premature();
                    if (at("]]>"))
                        break;
                    // CR LF and a lone CR both become one LF. No references are resolved in here,
                    // so '&' is an ordinary character.
                    if (*p == '\r') {
                        scratch.push_back('\n');
                        if (++p != end && *p == '\n')
                            ++p;
                        continue;
                    }
                    const char* c = p;
                    if (!character())
                        return false;
                    scratch.append(c, size_t(p - c));
                }
                p += 3;
            } else if (p[1] == '?') {
                if (!processingInstruction())
                    return false;
            } else {
                return corrupt(QStringLiteral("Unexpected start tag in text"));
            }
            run = p;
            break;
        case '&':
            flush();
            if (!reference(&scratch))
                return false;
            run = p;
            break;
        case '\r':
            flush();
            scratch.push_back('\n');
            if (++p != end && *p == '\n')
                ++p;
            run = p;
            break;
        case ']':
            // A ']' that does not begin this sequence is ordinary text.
            if (at("]]>"))
                return corrupt(QStringLiteral("Sequence ']]>' not allowed in content"));
            ++p;
            break;
        default:
            if (!character())
                return false;
        }
    }
}

bool Reader::dictionary(int depth, QVariant* result)
{
    // Collected in a std::map, which takes the position hint used below, and moved into the
    // QVariantMap at the end. A key that occurs twice keeps its last value, as Tree::find does for
    // the flat form.
    std::map<QString, QVariant> map;
    for (;;) {
        Tag tag;
        bool isEnd = false;
        if (!nextElement("dict", &tag, &isEnd))
            return false;
        if (isEnd)
            break;
        if (tag.name != "key")
            return corrupt(QStringLiteral("Expected <key> in <dict>, found <%1>").arg(shown(tag.name)));
        std::string_view text;
        if (!content(tag, &text))
            return false;
        // Turned into a string at once, because reading the value may overwrite `scratch`.
        QString key = strings.get(text);
        if (!nextElement("dict", &tag, &isEnd))
            return false;
        if (isEnd)
            return corrupt(QStringLiteral("Key \"%1\" has no value").arg(key.left(40)));
        QVariant item;
        if (!value(tag, depth + 1, &item))
            return false;
        // Our own lists come sorted, so the hint is nearly always right.
        map.insert_or_assign(map.end(), std::move(key), std::move(item));
    }
    *result = QVariantMap(std::move(map));
    return true;
}

bool Reader::array(int depth, QVariant* result)
{
    QVariantList list;
    for (;;) {
        Tag tag;
        bool isEnd = false;
        if (!nextElement("array", &tag, &isEnd))
            return false;
        if (isEnd)
            break;
        QVariant item;
        if (!value(tag, depth + 1, &item))
            return false;
        list.append(std::move(item));
    }
    *result = std::move(list);
    return true;
}

// Reads the value whose start tag was just read.
bool Reader::value(const Tag& tag, int depth, QVariant* result)
{
    if (depth >= PropertyList::maximumDepth)
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    const std::string_view name = tag.name;
    // An empty-element tag must not enter dictionary() or array(), which would go on reading the
    // siblings as its items.
    if (name == "dict")
        return tag.empty ? (*result = QVariantMap(), true) : dictionary(depth, result);
    if (name == "array")
        return tag.empty ? (*result = QVariantList(), true) : array(depth, result);
    return scalar(tag, result);
}

// Any element but a container.
bool Reader::scalar(const Tag& tag, QVariant* result)
{
    const std::string_view name = tag.name;
    const bool isString = name == "string";
    // Tested before the content is read, so an unknown element is named as such instead of failing
    // on what it holds.
    if (!isString && name != "true" && name != "false" && name != "integer" && name != "real" && name != "date"
        && name != "data")
        return corrupt(QStringLiteral("Unknown element <%1>").arg(shown(name)));
    std::string_view text;
    if (!content(tag, &text))
        return false;
    if (isString) {
        *result = strings.get(text);
        return true;
    }
    QByteArray holder;
    if (name == "true" || name == "false") {
        *result = name == "true";
        // Blanks between the start and end tag are accepted, other text is not.
        return trimmedLatin1(text, holder).empty() || corrupt(QStringLiteral("Unexpected text in <%1>").arg(shown(name)));
    }
    if (name == "integer")
        return parseInteger(trimmedLatin1(text, holder), result)
            || corrupt(QStringLiteral("Bad <integer> \"%1\"").arg(shown(text)));
    if (name == "real")
        return parseReal(trimmedLatin1(text, holder), result) || corrupt(QStringLiteral("Bad <real> \"%1\"").arg(shown(text)));
    if (name == "date")
        return parseDate(trimmedLatin1(text, holder), result) || corrupt(QStringLiteral("Bad <date> \"%1\"").arg(shown(text)));
    // <data>: base64 with whitespace anywhere.
    QByteArray base64;
    base64.reserve(qsizetype(text.size()));
    // Whitespace is taken out first because the strict decoder below would refuse the tabs and
    // line breaks that the writer puts in.
    for (char c : text) {
        if (uchar(c) >= 0x80)
            return corrupt(QStringLiteral("Bad base64 in <data>"));
        if (!isSpaceByte(c))
            base64.append(c);
    }
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return corrupt(QStringLiteral("Bad base64 in <data>"));
    *result = decoded.decoded;
    return true;
}

// ---- the same reading into flat tables

quint32 Reader::key(std::string_view text)
{
    // Each distinct key gets one entry in tree->keys, and dictionaries store its index. Entering
    // the same text again gives the same index, which the repeated steps of piece() rely on.
    auto it = keyIndexes.find(text);
    if (it != keyIndexes.end())
        return it->second;
    const auto index = quint32(tree->keys.size());
    tree->keys.push_back(textFromUtf8(text));
    keyIndexes.emplace(std::string(text), index);
    // Remembered so that dictionary() can recognise a reference by comparing indexes instead of
    // text.
    if (text == "CF$UID")
        uidKey = index;
    return index;
}

quint32 Reader::addNode(const propertylisttree::Node& node)
{
    tree->nodes.push_back(node);
    return quint32(tree->nodes.size() - 1);
}

quint32 Reader::addContainer(propertylisttree::Node::Kind kind, size_t base, quint32 count)
{
    // Moves the container's entries from the top of `pending` into one contiguous block of
    // tree->children. Nested containers close first and have their blocks by then, so blocks do
    // not mix. `count` is in entries, not slots: a dictionary of 3 has 6 children, key index and
    // node index in turn.
    propertylisttree::Node node;
    node.kind = kind;
    node.count = count;
    node.first = quint32(tree->children.size());
    tree->children.insert(tree->children.end(), pending.begin() + qsizetype(base), pending.end());
    // Leaves the stack as the enclosing container had it.
    pending.resize(base);
    return addNode(node);
}

bool Reader::value(const Tag& tag, int depth, quint32* index)
{
    using propertylisttree::Node;
    if (depth >= PropertyList::maximumDepth)
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    const std::string_view name = tag.name;
    if (name == "dict") {
        // With the current stack size as base, nothing is taken from the containers still open.
        if (tag.empty) {
            *index = addContainer(Node::Dictionary, pending.size(), 0);
            return true;
        }
        // The integer inside a reference stands one level deeper. At the limit the general reading
        // is used, which then refuses that integer for its depth.
        if (depth + 1 < PropertyList::maximumDepth && uidReference(index))
            return true;
        return dictionary(depth, index);
    }
    if (name == "array") {
        if (tag.empty) {
            *index = addContainer(Node::Array, pending.size(), 0);
            return true;
        }
        return array(depth, index);
    }
    QVariant v;
    if (!scalar(tag, &v))
        return false;
    // A string, data or date is moved to tree->values here. This happens after scalar() has
    // succeeded, so a step that is cut short and repeated leaves no stray entry.
    const Node node = tree->scalarNode(std::move(v));
    *index = addNode(node);
    return true;
}

// Most of an archive is references, each written as the same few lines:
// "<key>CF$UID</key>", "<integer>n</integer>", "</dict>", apart only by
// whitespace. Those are read here in one step; anything else (comments,
// signs, attributes, long numbers) is left to the general reading, from
// where it began.
bool Reader::uidReference(quint32* index)
{
    // No error is set in this method. A mismatch, or the window ending inside the pattern, puts
    // `p` back and leaves the decision to dictionary().
    const char* const start = p;
    const auto literal = [&](std::string_view text) {
        skipSpace();
        if (!at(text))
            return false;
        p += text.size();
        return true;
    };
    qint64 number = 0;
    if (literal("<key>CF$UID</key>") && literal("<integer>")) {
        const char* digits = p;
        // Eighteen digits fit a qint64 whatever they are. At a nineteenth the end tag below does
        // not match, and the general reading takes over.
        while (p != end && *p >= '0' && *p <= '9' && p - digits < 18)
            number = number * 10 + (*p++ - '0');
        if (p != digits && at("</integer>")) {
            p += 10;
            if (literal("</dict>")) {
                // The key is entered although no dictionary is stored, so that Tree::keyIndex
                // finds it and Tree::find can answer for a reference.
                if (uidKey == propertylisttree::Tree::npos)
                    key("CF$UID");
                // A small number is packed into the index itself together with the marking bit, so
                // a reference to 5 costs no node. A larger one gets a node of its own.
                if (number < qint64(propertylisttree::Tree::inlineUid)) {
                    *index = quint32(number) | propertylisttree::Tree::inlineUid;
                    return true;
                }
                propertylisttree::Node node;
                node.kind = propertylisttree::Node::Uid;
                node.integer = number;
                *index = addNode(node);
                return true;
            }
        }
    }
    p = start;
    return false;
}

bool Reader::dictionary(int depth, quint32* index)
{
    using propertylisttree::Node;
    // Entries below `first` belong to the enclosing containers.
    const size_t first = pending.size();
    for (bool isEnd = false; !isEnd;) {
        // A step covers one key with its value, or the end tag, so the window can move on between
        // entries.
        const bool read = piece([&] {
            Tag tag;
            isEnd = false;
            if (!nextElement("dict", &tag, &isEnd))
                return false;
            if (isEnd)
                return true;
            if (tag.name != "key")
                return corrupt(QStringLiteral("Expected <key> in <dict>, found <%1>").arg(shown(tag.name)));
            std::string_view text;
            if (!content(tag, &text))
                return false;
            // The text has to become an index before value() is called, since a nested container
            // may move the window from under the view.
            const quint32 k = key(text);
            if (!nextElement("dict", &tag, &isEnd))
                return false;
            if (isEnd)
                return corrupt(QStringLiteral("Key \"%1\" has no value").arg(tree->keys[k].left(40)));
            quint32 item = 0;
            if (!value(tag, depth + 1, &item))
                return false;
            // Key and item are pushed together once the value is complete, so a failed step leaves
            // no lone key behind. The entries of a nested container are off the stack by now.
            pending.push_back(k);
            pending.push_back(item);
            return true;
        });
        if (!read)
            return false;
    }
    // Each entry has two slots. The test below catches references that uidReference() passed over,
    // such as one with a comment inside. An inline item is ruled out first, since its index does
    // not point into tree->nodes.
    const auto count = quint32((pending.size() - first) / 2);
    // {"CF$UID": integer} becomes the integer's own node, marked.
    if (count == 1 && pending[first] == uidKey && !(pending[first + 1] & propertylisttree::Tree::inlineUid)
        && tree->nodes[pending[first + 1]].kind == Node::Integer) {
        *index = pending[first + 1];
        // The node already holds the number, so changing its kind is enough and no dictionary is
        // stored.
        tree->nodes[*index].kind = Node::Uid;
        pending.resize(first);
        return true;
    }
    *index = addContainer(Node::Dictionary, first, count);
    return true;
}

bool Reader::array(int depth, quint32* index)
{
    // Works like dictionary(), with one slot per item instead of two.
    const size_t first = pending.size();
    for (bool isEnd = false; !isEnd;) {
        const bool read = piece([&] {
            Tag tag;
            isEnd = false;
            if (!nextElement("array", &tag, &isEnd))
                return false;
            if (isEnd)
                return true;
            quint32 item = 0;
            if (!value(tag, depth + 1, &item))
                return false;
            pending.push_back(item);
            return true;
        });
        if (!read)
            return false;
    }
    *index = addContainer(propertylisttree::Node::Array, first, quint32(pending.size() - first));
    return true;
}

template <class Result>
bool Reader::document(const QByteArray& data, Result* result)
{
    // The whole text is in memory, so `exhausted` keeps its initial true: piece() runs a step once
    // and more() does nothing. `data` must stay unchanged while views point into it.
    base = p = data.constData();
    end = p + data.size();
    return body(result);
}

bool Reader::document(propertylisttree::Source& from, quint32* root)
{
    source = &from;
    // At least 16 bytes, so that `lookahead` is 1 or more and doubling the window has an effect.
    windowCapacity = size_t(std::max<qint64>(from.window, 16));
    lookahead = ptrdiff_t(windowCapacity / 16);
    window.reset(new char[windowCapacity]);
    base = p = end = window.get();
    // Has to be cleared before more(), which returns at once when the text counts as exhausted.
    exhausted = false;
    more(p, 0);
    return body(root);
}

// Moves the text from `keep` on to the window's start and reads more after
// it, the window grown to `want` bytes where it is smaller; `p` keeps its
// place in the text.
bool Reader::more(const char* keep, size_t want)
{
    if (exhausted)
        return false;
    char* const old = window.get();
    // Everything before `keep` is given up. `p` is remembered as a distance from `keep`, because
    // the text may end up in another buffer.
    const size_t kept = size_t(end - keep);
    const ptrdiff_t place = p - keep;
    if (want > windowCapacity) {
        // Growing at least twofold keeps the number of copies low when one long value has to fit
        // in whole.
        const size_t capacity = std::max(want, windowCapacity * 2);
        std::unique_ptr<char[]> grown(new char[capacity]);
        std::memcpy(grown.get(), keep, kept);
        window = std::move(grown);
        windowCapacity = capacity;
    } else if (kept && keep != old) {
        // memmove, since the old and new place of the kept text may overlap.
        std::memmove(old, keep, kept);
    }
    // The window now begins this much later in the text; linesBefore() counts up to this offset.
    windowOffset += keep - old;
    char* const data = window.get();
    size_t filled = kept;
    while (filled < windowCapacity && !exhausted) {
        // A read may bring fewer bytes than asked for, so it is repeated until the window is full.
        // Zero or a negative result counts as the end of the text.
        const qint64 n = source->read(data + filled, qint64(windowCapacity - filled));
        if (n <= 0) {
            exhausted = true;
            break;
        }
        filled += size_t(n);
        readSoFar += n;
        // Past this size node indexes could reach the bit marking inline references.
        if (quint64(readSoFar) / 7 >= propertylisttree::Tree::inlineUid) {
            // The shortest elements that make a node, such as <true/>, take 7 bytes, hence the
            // division. Declaring the text exhausted stops the reading; the caller sees the flag
            // and reports the size instead of the error that the cut leads to.
            m_tooLarge = true;
            exhausted = true;
        }
    }
    base = data;
    p = data + place;
    end = data + filled;
    return true;
}

void Reader::readRest()
{
    // Keeps the text from the window's start on, so nothing in it is lost, and doubles the window
    // until the source has no more.
    while (!exhausted)
        more(window.get(), windowCapacity * 2);
}

int Reader::linesBefore(qint64 offset)
{
    // Goes over the passed text again in blocks of 64 KB, which is paid for just when an error
    // needs its line number.
    std::vector<char> buffer(size_t(1) << 16);
    qint64 lines = 0;
    for (qint64 done = 0; done < offset;) {
        const qint64 n = source->readAt(done, buffer.data(), std::min<qint64>(qint64(buffer.size()), offset - done));
        if (n <= 0)
            break;
        lines += std::count(buffer.data(), buffer.data() + n, '\n');
        done += n;
    }
    return int(lines);
}

// From the start through the root's start tag.
bool Reader::prolog(Tag* root)
{
    // UTF-16 and UTF-32 are known by their byte-order mark or by how the
    // first '<' is encoded.
    const auto detected = QStringConverter::encodingForData(QByteArrayView(p, end - p), u'<');
    // UTF-8 needs no conversion; its byte-order mark, if there is one, is stepped over in the
    // other branch.
    if (detected && *detected != QStringConverter::Utf8) {
        readRest();
        QStringDecoder decoder(*detected);
        if (!convert(decoder, QByteArrayView(p, end - p)))
            return false;
    } else if (at("\xEF\xBB\xBF")) {
        p += 3;
    }
    // The space tells the declaration from an instruction such as <?xml-stylesheet, which the loop
    // below skips. The declaration is tried at this one place, so a later one reaches
    // processingInstruction() and is refused.
    if (at("<?xml") && end - p > 5 && isSpaceByte(p[5]) && !xmlDeclaration())
        return false;

    // Comments, processing instructions, DOCTYPEs and whitespace.
    for (;;) {
        skipSpace();
        if (p == end)
            return premature();
        if (*p != '<')
            return corrupt(QStringLiteral("Text before the root element"));
        if (at("<!--")) {
            if (!comment())
                return false;
        } else if (at("<?")) {
            if (!processingInstruction())
                return false;
        } else if (at("<!DOCTYPE")) {
            if (!doctype())
                return false;
        } else if (at("<!") || at("</")) {
            return corrupt(QStringLiteral("Unexpected markup before the root element"));
        } else {
            // startTag() begins at the name, so the '<' is passed here.
            ++p;
            return startTag(root);
        }
    }
}

template <class Result>
bool Reader::body(Result* result)
{
    Tag root;
    // Kept as a bool because root.name is a view and may be stale once the value has been read.
    bool plist = false;
    const bool read = piece([&] {
        if (!prolog(&root))
            return false;
        plist = root.name == "plist";
        // Without a <plist> around it, the root element is itself the value.
        if (!plist)
            return value(root, 0, result);
        if (root.empty)
            return corrupt(QStringLiteral("Empty <plist>"));
        Tag tag;
        bool isEnd = false;
        if (!nextElement("plist", &tag, &isEnd))
            return false;
        if (isEnd)
            return corrupt(QStringLiteral("Empty <plist>"));
        return value(tag, 0, result);
    });
    if (!read)
        return false;
    // Exactly one value is allowed, so the next thing after it has to be the end tag of <plist>.
    if (plist && !piece([&] {
            Tag tag;
            bool isEnd = false;
            if (!nextElement("plist", &tag, &isEnd))
                return false;
            return isEnd || corrupt(QStringLiteral("More than one value in <plist>"));
        }))
        return false;
    // Epilog: only comments, processing instructions and whitespace.
    for (bool done = false; !done;) {
        const bool epilog = piece([&] {
            skipSpace();
            // The window's end need not be the end of the text. While the source may have more
            // this gives false, and piece() fetches it; once exhausted, it ends the loop as a
            // success.
            if (p == end)
                return done = exhausted;
            if (at("<!--"))
                return comment();
            if (at("<?"))
                return processingInstruction();
            return corrupt(QStringLiteral("Extra content at end of document"));
        });
        if (!epilog)
            return false;
    }
    return true;
}

} // namespace


QVariant PropertyList::read(const QByteArray& data, PlatformError* error)
{
    if (binarypropertylist::isBinary(data))
        return binarypropertylist::read(data, error);
    Reader reader(error);
    QVariant result;
    // An invalid QVariant stands for failure. The two cannot be confused, as each element that is
    // accepted yields a typed value.
    if (!reader.document(data, &result))
        return {};
    return result;
}

namespace propertylisttree {

namespace {

bool refuseAsTooLarge(PlatformError* error)
{
    return fail(error, CocoaErrorCode::propertyListReadCorrupt, readCorruptText,
                QStringLiteral("The property list is too large to read"));
}

// Growing the entry table copies it into fresh pages again at each step,
// which costs more than the reading. An archive spends some 55 bytes of
// text on each entry; room reserved beyond what is used is only address
// space, never touched. (Nodes grow in blocks.)
void reserveFor(Tree* tree, qint64 textSize)
{
    // Reserving merely saves later copies. Where the memory is refused the vector grows step by
    // step, so the exception is dropped.
    try {
        tree->children.reserve(size_t(textSize / 24));
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

bool read(const QByteArray& data, Tree* tree, PlatformError* error)
{
    *tree = Tree();
    if (binarypropertylist::isBinary(data))
        return binarypropertylist::read(data, tree, error);
    // Past this size node indexes could reach the bit marking inline references.
    if (quint64(data.size()) / 7 >= Tree::inlineUid)
        return refuseAsTooLarge(error);
    reserveFor(tree, data.size());
    Reader reader(error, tree);
    // A failed reading may leave the tables half filled, so they are emptied and the caller gets
    // no partial tree.
    if (!reader.document(data, &tree->root)) {
        *tree = Tree();
        return false;
    }
    return true;
}

bool read(Source& source, Tree* tree, PlatformError* error)
{
    *tree = Tree();
    // This goes by the size the source announces; a text that turns out longer is caught while
    // reading, in more().
    if (quint64(source.expectedSize) / 7 >= Tree::inlineUid)
        return refuseAsTooLarge(error);
    // The binary form finds its objects by offsets, so it is read whole;
    // the bytes read to tell it are given to the text reader first.
    const qsizetype magicSize = 6;
    QByteArray head;
    qint64 got = 1;
    // One read may bring fewer than the six bytes needed, so it is repeated. `got` starts at 1
    // just to enter the loop.
    while (head.size() < magicSize && got > 0) {
        const qsizetype had = head.size();
        // The buffer is grown by 64 KB for the read and cut back to what arrived.
        head.resize(had + (qsizetype(1) << 16));
        got = source.read(head.data() + had, head.size() - had);
        head.resize(had + qsizetype(std::max<qint64>(got, 0)));
    }
    if (binarypropertylist::isBinary(head)) {
        for (qint64 n = 1; n > 0;) {
            const qsizetype had = head.size();
            // The room at least doubles each time, so long data is not copied over at every read.
            head.resize(had + std::max<qsizetype>(qsizetype(1) << 16, had));
            n = source.read(head.data() + had, head.size() - had);
            head.resize(had + qsizetype(std::max<qint64>(n, 0)));
        }
        return binarypropertylist::read(head, tree, error);
    }
    qsizetype given = 0;
    // A copy of the source whose read() first gives out the bytes already taken. The lambda refers
    // to `given`, `head` and `source`, so `rest` must not be used after this function returns.
    Source rest = source;
    rest.read = [&](char* into, qint64 size) -> qint64 {
        if (given < head.size()) {
            // This may be less than was asked for, which more() allows for by calling again.
            const qint64 n = std::min<qint64>(size, head.size() - given);
            std::memcpy(into, head.constData() + given, size_t(n));
            given += qsizetype(n);
            return n;
        }
        return source.read(into, size);
    };
    reserveFor(tree, source.expectedSize);
    Reader reader(error, tree);
    const bool read = reader.document(rest, &tree->root);
    // Replaces the error about a cut-off document, which here is a mere consequence of the size
    // limit.
    if (reader.tooLarge())
        refuseAsTooLarge(error);
    // The flag is tested beside `read`, because a document may be complete in the bytes obtained
    // before the limit struck.
    if (!read || reader.tooLarge()) {
        *tree = Tree();
        return false;
    }
    return true;
}

std::optional<QByteArray> readFileBytes(const QString& path, PlatformError* error)
{
    // Resources compiled into the program (":/resources/...") have no file descriptor.
    if (path.startsWith(QLatin1String(":/"))) {
        QFile resource(path);
        if (!resource.open(QIODevice::ReadOnly)) {
            if (error)
                *error = PlatformError::fromErrno(ENOENT, path);
            return std::nullopt;
        }
        return resource.readAll();
    }
    // A FIFO or device in place of the file fails at once instead of
    // blocking or reading without end.
    return FileManager::readRegularFile(path, error);
}

quint32 Tree::keyIndex(QStringView key) const
{
    // Searches the table from its start, so a caller that looks up one key in many dictionaries
    // does well to keep the index. npos means that the key occurs nowhere in the tree.
    const auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? npos : quint32(it - keys.begin());
}

Node Tree::scalarNode(QVariant v)
{
    Node node;
    // Booleans and numbers are stored in the node itself. The other types go to `values`, and the
    // node keeps their position there.
    switch (v.typeId()) {
    case QMetaType::Bool:
        node.kind = Node::Boolean;
        node.boolean = v.toBool();
        break;
    case QMetaType::LongLong:
        node.kind = Node::Integer;
        node.integer = v.toLongLong();
        break;
    case QMetaType::ULongLong:
        node.kind = Node::Unsigned;
        node.unsignedInteger = v.toULongLong();
        break;
    case QMetaType::Double:
        node.kind = Node::Real;
        node.real = v.toDouble();
        break;
    default:
        // The text reader passes nothing but strings, data and dates this far, so what is neither
        // of the first two is marked as a date.
        node.kind = v.typeId() == QMetaType::QString ? Node::String
            : v.typeId() == QMetaType::QByteArray    ? Node::Data
                                                     : Node::Date;
        node.value = quint32(values.size());
        values.push_back(std::move(v));
    }
    return node;
}

QVariant Tree::scalar(const Node& node) const
{
    switch (node.kind) {
    case Node::Boolean: return node.boolean;
    case Node::Integer: return node.integer;
    case Node::Unsigned: return node.unsignedInteger;
    case Node::Real: return node.real;
    case Node::String:
    case Node::Data:
    case Node::Date: return values[node.value];
    case Node::Dictionary:
    case Node::Array:
    // Containers and references have no scalar value and give an invalid QVariant.
    case Node::Uid: break;
    }
    return {};
}

std::optional<Node> Tree::find(const Node& dictionary, quint32 key, quint32 uidKey) const
{
    // npos is what keyIndex() answers for a key that is not in the table, so no entry can match.
    if (key == npos)
        return std::nullopt;
    // A reference was written as a dictionary with the one key CF$UID and answers here as if it
    // still were: that key gives its number as an Integer node, any other key gives nothing.
    if (dictionary.kind == Node::Uid) {
        if (key != uidKey)
            return std::nullopt;
        Node number = dictionary;
        number.kind = Node::Integer;
        return number;
    }
    if (dictionary.kind != Node::Dictionary)
        return std::nullopt;
    // Goes from the last entry back, so a repeated key gives its last value, as in the QVariant
    // form. With a count of 2 it looks at the pair at first + 2, then at first. The test uses the
    // value before the decrement, so the body sees no wrapped index.
    for (quint32 i = dictionary.count; i-- > 0;)
        if (children[dictionary.first + 2 * i] == key)
            return node(children[dictionary.first + 2 * i + 1]);
    return std::nullopt;
}

} // namespace propertylisttree

QByteArray PropertyList::write(const QVariant& root, PlatformError* error)
{
    Writer writer(error);
    writer.out.append(propertylistwriting::prologue);
    // A null array stands for failure; the partial text goes away with the writer.
    if (!writer.value(root, 0))
        return {};
    writer.out.append("</plist>\n");
    return writer.out.take();
}

QVariant PropertyList::readFile(const QString& path, PlatformError* error)
{
    const auto bytes = propertylisttree::readFileBytes(path, error);
    return bytes ? read(*bytes, error) : QVariant();
}

bool PropertyList::writeFile(const QVariant& root, const QString& path, PlatformError* error)
{
    const QByteArray bytes = write(root, error);
    // An empty array is the sign of failure from write(), as a written list holds at least its
    // closing tag. The file is not touched in that case.
    return !bytes.isEmpty() && propertylistwriting::writeFile(bytes, path, error);
}

// ---------------------------------------------------------------- shared writing

namespace propertylistwriting {

void indentBy(Output& out, int indent)
{
    static constexpr char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    // Writes up to sixteen tabs per round: an indent of 20 goes out as 16 and 4, and 0 writes
    // nothing.
    for (; indent > 0; indent -= 16)
        out.append(tabs, std::min(indent, 16));
}

// One pass: plain characters are copied, markup and CR escaped, and a
// character XML cannot carry refuses the whole string.
bool escaped(Output& out, const QString& s, PlatformError* error)
{
    const qsizetype n = s.size();
    const char16_t* in = reinterpret_cast<const char16_t*>(s.constData());
    // At most 5 bytes per UTF-16 unit ("&amp;", "&#13;").
    char* const start = out.extend(n * 5);
    // Writes straight into the reserved space; endAt() tells `out` where the text really ends. The
    // factor of 5 also covers the multi-byte forms, with 3 bytes for one unit and 4 for a pair of
    // two.
    char* o = start;
    const auto put = [&o](const char* text, int length) {
        std::memcpy(o, text, size_t(length));
        o += length;
    };
    const auto refuse = [&] {
        // Takes back what this string has written so far. The reason is found by a second pass in
        // unfitForXml(), so a string that is fit does not pay for it. Both must refuse the same
        // characters, or the error would come without a reason.
        out.endAt(start);
        return fail(error, CocoaErrorCode::propertyListWriteInvalid, writeInvalidText, unfitForXml(s));
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            // Printable ASCII other than markup is by far the most common.
            if (c >= 0x20 && c != '&' && c != '<' && c != '>') {
                *o++ = char(c);
                continue;
            }
            switch (c) {
            case '&': put("&amp;", 5); break;
            case '<': put("&lt;", 4); break;
            case '>': put("&gt;", 4); break;
            // A literal CR would come back as LF after XML line-end normalization.
            case '\r': put("&#13;", 5); break;
            case '\t':
            case '\n': *o++ = char(c); break;
            default: return refuse();
            }
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            // ++i takes in the low half, so the loop goes on behind the pair.
            const char32_t u = QChar::surrogateToUcs4(c, in[++i]);
            *o++ = char(0xF0 | (u >> 18));
            *o++ = char(0x80 | ((u >> 12) & 0x3F));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return refuse();
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    out.endAt(o);
    return true;
}

void realText(Output& out, double d)
{
    // The three words are among those parseReal recognises, so these values survive being written
    // and read back.
    if (std::isnan(d)) {
        out.append("nan");
    } else if (std::isinf(d)) {
        out.append(d < 0 ? "-infinity" : "+infinity");
    } else {
        // The shortest text that reads back as the same double.
        char buf[64];
        // The longest result, such as -1.7976931348623157e+308, has 24 characters, so `buf` has
        // room for any double and r.ec needs no test.
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        out.append(buf, r.ptr - buf);
    }
}

// Base64 lines as Apple wraps them: 76 characters less 8 per indent level
// (counted up to 8 levels), each line indented like the tag.
void data(Output& out, const QByteArray& bytes, int indent)
{
    indentBy(out, indent);
    out.append("<data>\n");
    const QByteArray encoded = bytes.toBase64();
    const int level = std::min(indent, 8);
    // A multiple of 4, so lines always break between groups.
    const qsizetype lineLength = 76 - 8 * level;
    // At level 2 a line has 60 characters, which hold 45 bytes; from level 8 on it has 12. The
    // last line may be shorter, and empty data gives the two tags with nothing between them.
    for (qsizetype pos = 0; pos < encoded.size(); pos += lineLength) {
        indentBy(out, indent);
        out.append(encoded.constData() + pos, std::min(lineLength, encoded.size() - pos));
        out.append('\n');
    }
    indentBy(out, indent);
    out.append("</data>\n");
}

bool writeFile(const QByteArray& bytes, const QString& path, PlatformError* error)
{
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure before
    // that leaves an existing file as it was.
    QSaveFile file(path);
    // Cleared so that a value left over from earlier calls is not reported as the cause of this
    // failure.
    errno = 0;
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        // A short write counts as a failure, and the temporary file is then given up instead of
        // committed.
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

} // namespace propertylistwriting
