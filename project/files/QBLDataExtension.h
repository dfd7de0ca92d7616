#pragma once
// Data helpers: MD5 digests and big-endian reads at byte positions. The
// readers give 0 for a field that does not lie wholly within the data.

#include <QByteArray>

#include <cstdint>

namespace QBLExtension {

QByteArray md5Digest(const QByteArray& data);
int8_t byteValueAtPosition(const QByteArray& data, uint64_t position);
int16_t bigShortValueAtPosition(const QByteArray& data, uint64_t position);
int32_t bigIntValueAtPosition(const QByteArray& data, uint64_t position);

}  // namespace QBLExtension
