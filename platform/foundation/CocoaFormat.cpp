/*
 * Formats printf-style text with Cocoa's %@ from a list of variants. cocoaFormat scans the format
 * once, collects flags, width and precision into a Spec, fetches the argument and hands numbers to
 * formatInteger or formatReal. Those build the digits without a sign, then add sign and padding
 * last through signed_ and pad. A conversion it does not know is copied to the output as written.
 */
#include "platform/foundation/CocoaFormat.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// Width and precision are -1 when the format gives none; a precision of 0 is a real value.
struct Spec {
    bool leftAlign = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zeroPad = false;
    int width = -1;
    int precision = -1;
};

QString pad(QString body, const Spec& spec, bool numeric)
{
    if (spec.width < 0 || body.size() >= spec.width)
        return body;
    const qsizetype fill = spec.width - body.size();
    if (spec.leftAlign)
        return body + QString(fill, u' ');
    // Zeros go between the sign or 0x prefix and the digits: -42 in width 6 gets 3 zeros and
    // becomes -00042. Left alignment was tested first and so overrides zero padding.
    if (spec.zeroPad && numeric) {
        qsizetype signLength = (!body.isEmpty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) ? 1 : 0;
        if (body.mid(signLength, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0)
            signLength += 2;
        return body.left(signLength) + QString(fill, u'0') + body.mid(signLength);
    }
    return QString(fill, u' ') + body;
}

QString signed_(QString digits, bool negative, const Spec& spec)
{
    if (negative)
        return u'-' + digits;
    if (spec.plus)
        return u'+' + digits;
    if (spec.space)
        return u' ' + digits;
    return digits;
}

QString formatInteger(const QVariant& v, QChar conversion, const Spec& spec)
{
    QString digits;
    bool negative = false;
    switch (conversion.unicode()) {
    case 'd':
    case 'i': {
        const qlonglong n = v.toLongLong();
        negative = n < 0;
        // Negating as unsigned keeps the smallest 64-bit value exact; negating it as signed would
        // overflow.
        const qulonglong magnitude = negative ? qulonglong(0) - qulonglong(n) : qulonglong(n);
        digits = QString::number(magnitude);
        break;
    }
    case 'u': digits = QString::number(v.toULongLong()); break;
    case 'x': digits = QString::number(v.toULongLong(), 16); break;
    case 'X': digits = QString::number(v.toULongLong(), 16).toUpper(); break;
    case 'o': digits = QString::number(v.toULongLong(), 8); break;
    default: break;
    }
    // For integers the precision is a minimum digit count: 5 with %.3d becomes 005. A given
    // precision also turns zero padding of the width off, through the last argument to pad.
    if (spec.precision >= 0 && digits.size() < spec.precision)
        digits = QString(spec.precision - digits.size(), u'0') + digits;
    if (spec.alternate && (conversion == u'x' || conversion == u'X'))
        digits = (conversion == u'x' ? QStringLiteral("0x") : QStringLiteral("0X")) + digits;
    return pad(signed_(digits, negative, spec), spec, spec.precision < 0);
}

QString formatReal(double value, QChar conversion, const Spec& spec)
{
    const bool upper = conversion.isUpper();
    if (std::isnan(value))
        return pad(upper ? QStringLiteral("NAN") : QStringLiteral("nan"), spec, false);
    // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 prints as
    // -0.000000 with %f.
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (std::isinf(value))
        return pad(signed_(upper ? QStringLiteral("INF") : QStringLiteral("inf"), negative, spec), spec, false);
    // Without a precision, 6 applies, as in C. The 400 spare bytes below hold the 309 integer
    // digits of the largest double and the point, so the conversion cannot run out of room.
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    // std::to_chars rounds exactly like printf and ignores the locale.
    std::string buffer(size_t(precision) + 400, '\0');
    std::chars_format style = std::chars_format::general;
    int p = precision;
    switch (conversion.toLower().unicode()) {
    case 'f': style = std::chars_format::fixed; break;
    case 'e': style = std::chars_format::scientific; break;
    // For %g the precision counts significant digits, of which there must be at least one.
    default: p = precision == 0 ? 1 : precision; break;
    }
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, style, p);
    QString digits = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    if (spec.alternate && style == std::chars_format::general && !digits.contains(u'.'))
        digits += u'.';
    if (spec.alternate && precision == 0 && conversion.toLower() == u'f')
        digits += u'.';
    if (upper)
        digits = digits.toUpper();
    return pad(signed_(digits, negative, spec), spec, true);
}

}  // namespace

QString cocoaFormat(const QString& format, const QVariantList& arguments)
{
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0;  // next sequential argument
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format[i];
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < n && format[i] == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        // Position: digits followed by '$'.
        qsizetype position = -1;
        {
            // Digits count as a position only if a dollar sign follows; otherwise i stays put and
            // the same digits are read again below as flags and width, as in %08d.
            qsizetype j = i;
            int value = 0;
            while (j < n && format[j].isDigit() && value < 1000)
                value = value * 10 + format[j++].digitValue();
            if (j > i && j < n && format[j] == u'$') {
                position = value - 1;
                i = j + 1;
            }
        }
        Spec spec;
        for (; i < n; ++i) {
            const QChar f = format[i];
            if (f == u'-') spec.leftAlign = true;
            else if (f == u'+') spec.plus = true;
            else if (f == u' ') spec.space = true;
            else if (f == u'#') spec.alternate = true;
            else if (f == u'0') spec.zeroPad = true;
            else break;
        }
        // Positioned arguments leave the sequential counter alone. An index past the list gives an
        // invalid variant, which prints as (null) for %@ and as 0 for %d.
        auto takeArgument = [&]() -> QVariant {
            const qsizetype index = position >= 0 ? position : next++;
            return index >= 0 && index < arguments.size() ? arguments[index] : QVariant();
        };
        if (i < n && format[i] == u'*') {
            spec.width = takeArgument().toInt();
            ++i;
        } else {
            // The bound stops the number from overflowing on a long run of digits.
            while (i < n && format[i].isDigit() && spec.width < 10000)
                spec.width = std::max(spec.width, 0) * 10 + format[i++].digitValue();
        }
        if (i < n && format[i] == u'.') {
            ++i;
            spec.precision = 0;
            while (i < n && format[i].isDigit() && spec.precision < 1000)
                spec.precision = spec.precision * 10 + format[i++].digitValue();
        }
        // Length modifiers are skipped, since a variant knows its own type and integers are read
        // as 64 bits.
        while (i < n && QStringLiteral("hlqLzjt").contains(format[i]))
            ++i;
        // A specifier cut off by the end of the text is kept as written, so 50% stays 50%.
        if (i >= n) {
            out.append(format.mid(start));
            break;
        }
        const QChar conversion = format[i++];
        switch (conversion.unicode()) {
        case '@': {
            const QVariant v = takeArgument();
            QString text = v.isValid() ? v.toString() : QStringLiteral("(null)");
            out.append(pad(text, spec, false));
            break;
        }
        case 's': {
            QString text = takeArgument().toString();
            if (spec.precision >= 0)
                text.truncate(spec.precision);
            out.append(pad(text, spec, false));
            break;
        }
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            out.append(formatInteger(takeArgument(), conversion, spec));
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
            out.append(formatReal(takeArgument().toDouble(), conversion, spec));
            break;
        case 'C': case 'c': {
            const QVariant v = takeArgument();
            // A number is taken as a Unicode code point; one above U+FFFF becomes two UTF-16
            // units.
            const uint code = v.typeId() == QMetaType::QChar ? v.toChar().unicode() : v.toUInt();
            out.append(pad(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1), spec, false));
            break;
        }
        default:
            out.append(format.mid(start, i - start));
            break;
        }
    }
    return out;
}
