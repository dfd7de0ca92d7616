#pragma once
// Strict decoding of the parts of URLs that other programs send: every "%"
// must start two hexadecimal digits and the bytes must be UTF-8.

#include <QByteArrayView>
#include <QString>

#include <optional>

std::optional<QString> strictPercentDecoded(QByteArrayView encoded);
// UTF-8 text, or none when the bytes are not UTF-8.
std::optional<QString> strictUtf8(QByteArrayView bytes);
