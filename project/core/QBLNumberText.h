#pragma once
// Locale-free reading of the number that begins a text, as the value
// formatters parse what users type. Leading white space and a sign are
// allowed and anything after the number is ignored ("-6 dB" reads -6); a text
// that does not begin with a number is refused.

#include <QStringView>

#include <cstdint>

// A decimal number: digits with an optional point and exponent.
bool QBLReadDecimal(QStringView text, double* value);
// A whole number: the digits up to the first other character.
bool QBLReadInteger(QStringView text, int64_t* value);
// Whether the first character after leading white space is a minus sign.
bool QBLHasMinusSign(QStringView text);
