/*
 * Hashes byte arrays and decodes signed big-endian integers from them. Each reader passes the same
 * bounds check before it touches a byte.
 */
#include "project/files/QBLDataExtension.h"

#include <QCryptographicHash>

namespace QBLExtension {

QByteArray md5Digest(const QByteArray& data)
{
    // The hash takes the whole length, so data of 4 GiB and more is digested
    // in full rather than modulo 2^32.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

namespace {

bool within(const QByteArray& data, uint64_t position, uint64_t width)
{
    const uint64_t size = uint64_t(data.size());
    // Subtracting instead of adding keeps a huge position from wrapping. With size 10 and position
    // 8, a width of 4 fails because only 2 bytes remain.
    return position <= size && width <= size - position;
}

uint8_t at(const QByteArray& data, uint64_t position)
{
    return uint8_t(data.constData()[position]);
}

}  // namespace

int8_t byteValueAtPosition(const QByteArray& data, uint64_t position)
{
    return within(data, position, 1) ? int8_t(at(data, position)) : 0;
}

int16_t bigShortValueAtPosition(const QByteArray& data, uint64_t position)
{
    if (!within(data, position, 2))
        return 0;
    return int16_t(uint16_t(at(data, position) << 8 | at(data, position + 1)));
}

int32_t bigIntValueAtPosition(const QByteArray& data, uint64_t position)
{
    if (!within(data, position, 4))
        return 0;
    // The bytes are widened to unsigned first, so a leading byte of 0x80 or more is not shifted
    // into the sign of an int.
    return int32_t(uint32_t(at(data, position)) << 24 | uint32_t(at(data, position + 1)) << 16 |
                   uint32_t(at(data, position + 2)) << 8 | at(data, position + 3));
}

}  // namespace QBLExtension
