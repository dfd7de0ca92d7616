/*
 * Escapes are first turned back into raw bytes and the UTF-8 is checked only on the joined result,
 * since one character may span several escapes.
 */
#include "project/shell/interface/PercentDecoding.h"

#include <QStringDecoder>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error, rather than one held for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> strictPercentDecoded(QByteArrayView encoded)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        // A "+" is copied too, not turned into a space.
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // "%4" has size 2, so at i = 0 it is refused here, before the reads below pass the end.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%C3" gives 12 * 16 + 3 = 195.
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return strictUtf8(bytes);
}
