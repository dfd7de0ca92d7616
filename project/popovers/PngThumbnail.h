#pragma once
// PNG images averaged down to a thumbnail as they inflate, so a large
// picture never exists at its full size: libpng cannot decode at a smaller
// size, and its whole image costs more to make and scale than the rows do
// to average.

#include <QImage>
#include <QSize>

#include <optional>

class QByteArray;

// `bytes` averaged down to fit `size` (keeping the aspect); an interlaced
// image from its first passes alone. Nothing when the bytes are no PNG or
// one left to QImageReader: one that fits `size` already, interlaced but
// too small for its first passes to do, below 8 bits a sample, with a
// transparent colour key or more than 65536 pixels wide. A null image for a
// broken PNG: truncated, a bad chunk checksum or compressed data, an unknown
// filter, or more than `maximumPixels` pixels (refused before anything is
// inflated).
std::optional<QImage> pngThumbnail(const QByteArray& bytes, QSize size, qint64 maximumPixels);
