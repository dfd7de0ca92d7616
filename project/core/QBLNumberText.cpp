/*
 * Reads a number from the front of a text, ignoring what follows it, and answers whether one was
 * found. The readers copy the characters they accept into an ASCII string, and convertWhole turns
 * that into the value with std::from_chars, so the locale plays no part. On failure the caller's
 * value is left as it was.
 */
#include "project/core/QBLNumberText.h"

#include <charconv>
#include <string>

namespace {

qsizetype skipSpace(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return i;
}

// Skips leading space and a sign, keeping a minus in `ascii`; answers where
// the digits start.
qsizetype startNumber(QStringView text, std::string* ascii)
{
    qsizetype i = skipSpace(text);
    // A plus is skipped but not copied, because std::from_chars rejects one.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        if (text[i] == u'-')
            ascii->push_back('-');
        ++i;
    }
    return i;
}

// `value` is left alone unless all of `ascii` converts.
template <typename T>
bool convertWhole(const std::string& ascii, T* value)
{
    T result = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
    // Also catches an empty string, a lone minus and a number out of range for T.
    if (ec != std::errc() || end != ascii.data() + ascii.size())
        return false;
    *value = result;
    return true;
}

}  // namespace

// Judges the sign alone, so "-0" is true although QBLReadInteger gives a plain 0 for it.
bool QBLHasMinusSign(QStringView text)
{
    const qsizetype i = skipSpace(text);
    return i < text.size() && text[i] == u'-';
}

bool QBLReadDecimal(QStringView text, double* value)
{
    std::string ascii;
    qsizetype i = startNumber(text, &ascii);
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if (c == u'.' && !point) {
            // A second point ends the number, so "1.2.3" reads as 1.2.
            point = true;
        } else {
            break;
        }
        ascii.push_back(char(c));
    }
    if (!digits)
        return false;
    // An exponent counts only when digits follow it.
    if (i + 1 < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (text[j] == u'-' || text[j] == u'+')
            exponent.push_back(char(text[j++].unicode()));
        bool exponentDigits = false;
        for (; j < text.size() && text[j] >= u'0' && text[j] <= u'9'; ++j) {
            exponent.push_back(char(text[j].unicode()));
            exponentDigits = true;
        }
        // Collected apart so that an unfinished one can be dropped: "2e+" reads as 2, "2e+3" as
        // 2000.
        if (exponentDigits)
            ascii += exponent;
    }
    return convertWhole(ascii, value);
}

// Stops at the first character that is not a digit, so "-7.9" gives -7.
bool QBLReadInteger(QStringView text, int64_t* value)
{
    std::string ascii;
    qsizetype i = startNumber(text, &ascii);
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        ascii.push_back(char(text[i].unicode()));
    return convertWhole(ascii, value);
}
