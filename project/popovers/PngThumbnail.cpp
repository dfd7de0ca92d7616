#include "project/popovers/PngThumbnail.h"

#include "platform/foundation/HelperThread.h"

#include <QByteArray>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PNG_THUMBNAIL_AVX2 1
#endif

namespace {

quint32 bigEndian32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

struct Png {
    quint32 width = 0;
    quint32 height = 0;
    int depth = 0;
    int colour = 0;
    int channels = 0;
    int pixelBytes = 0;  // the filters' unit
    size_t rowBytes = 0; // without the filter byte
    std::vector<std::pair<const uchar*, quint32>> data;
    std::array<QRgb, 256> palette;
    int paletteSize = 0;
    bool paletteAlpha = false;
    QSize fitted;
    int gridSpacing = 0;  // interlaced: the grid the first passes fill
    quint64 maximumBytes = 0;  // what a decoder may hold, as QImageReader's limit
};

enum class Parse { Ours, NotOurs, Broken };

Parse parse(const QByteArray& bytes, QSize size, qint64 maximumPixels, Png& png)
{
    static const uchar signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const size_t n = size_t(bytes.size());
    if (n < 8 || memcmp(p, signature, 8) != 0)
        return Parse::NotOurs;
    // An index past the palette reads as opaque black, as libpng has it.
    png.palette.fill(qRgb(0, 0, 0));
    bool header = false;
    bool dataEnded = false;
    for (size_t at = 8;;) {
        if (n - at < 12)
            return Parse::Broken;
        const quint32 length = bigEndian32(p + at);
        if (length > 0x7fffffffu || n - at - 12 < length)
            return Parse::Broken;
        const uchar* type = p + at + 4;
        const uchar* body = type + 4;
        at += 12 + size_t(length);
        const bool critical = !(type[0] & 0x20);
        if (critical && bigEndian32(body + length) != quint32(crc32(crc32(0, nullptr, 0), type, length + 4)))
            return Parse::Broken;
        const auto is = [type](const char* name) { return memcmp(type, name, 4) == 0; };
        if (!header) {
            if (!is("IHDR") || length != 13)
                return Parse::Broken;
            header = true;
            png.width = bigEndian32(body);
            png.height = bigEndian32(body + 4);
            png.depth = body[8];
            png.colour = body[9];
            const int interlace = body[12];
            static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
            const bool lowDepth = png.depth == 1 || png.depth == 2 || png.depth == 4;
            const bool depthFits = png.colour == 0   ? lowDepth || png.depth == 8 || png.depth == 16
                                   : png.colour == 3 ? lowDepth || png.depth == 8
                                                     : png.depth == 8 || png.depth == 16;
            if (png.width == 0 || png.height == 0 || png.width > 0x7fffffffu || png.height > 0x7fffffffu
                || png.colour > 6 || channels[png.colour] == 0 || !depthFits || body[10] != 0 || body[11] != 0
                || interlace > 1)
                return Parse::Broken;
            // Refused before anything is allocated or inflated: deflate
            // expands a thousandfold, so a few bytes can claim gigabytes.
            if (qint64(png.width) * png.height > maximumPixels)
                return Parse::Broken;
            png.maximumBytes = quint64(maximumPixels) * 4;
            if (png.width <= quint32(size.width()) && png.height <= quint32(size.height()))
                return Parse::NotOurs;
            if (png.depth < 8 || png.width > 65536)
                return Parse::NotOurs;
            png.channels = channels[png.colour];
            png.pixelBytes = png.channels * png.depth / 8;
            png.rowBytes = size_t(png.width) * size_t(png.pixelBytes);
            png.fitted = QSize(int(png.width), int(png.height)).scaled(size, Qt::KeepAspectRatio)
                             .expandedTo(QSize(1, 1))
                             .boundedTo(QSize(int(png.width), int(png.height)));
            if (interlace != 0) {
                // The coarsest grid still twice the thumbnail's size, as
                // sampling before smoothing has it; finer than every
                // second pixel is the whole image.
                for (const int spacing : {8, 4, 2})
                    if ((png.width + quint32(spacing) - 1) / quint32(spacing) >= quint32(2 * png.fitted.width())
                        && (png.height + quint32(spacing) - 1) / quint32(spacing) >= quint32(2 * png.fitted.height())) {
                        png.gridSpacing = spacing;
                        break;
                    }
                if (png.gridSpacing == 0)
                    return Parse::NotOurs;
            }
        } else if (is("IDAT")) {
            if (dataEnded)
                return Parse::Broken;
            png.data.emplace_back(body, length);
        } else {
            dataEnded = !png.data.empty();
            if (is("IEND"))
                break;
            if (is("PLTE")) {
                if (png.colour == 3) {
                    if (length == 0 || length % 3 != 0 || length > 3 * 256 || dataEnded)
                        return Parse::Broken;
                    png.paletteSize = int(length / 3);
                    for (int i = 0; i < png.paletteSize; ++i)
                        png.palette[size_t(i)] = qRgb(body[3 * i], body[3 * i + 1], body[3 * i + 2]);
                }
            } else if (is("tRNS")) {
                if (png.colour == 0 || png.colour == 2)
                    return Parse::NotOurs;
                // Longer than the palette: ignored, as libpng does.
                if (png.colour == 3 && int(length) <= png.paletteSize) {
                    for (quint32 i = 0; i < length; ++i) {
                        const QRgb c = png.palette[i];
                        png.palette[i] = qRgba(qRed(c), qGreen(c), qBlue(c), body[i]);
                        png.paletteAlpha = png.paletteAlpha || body[i] != 255;
                    }
                }
            } else if (critical) {
                return Parse::Broken;
            }
        }
    }
    if (png.data.empty() || (png.colour == 3 && png.paletteSize == 0))
        return Parse::Broken;
    return Parse::Ours;
}

// ---- filters

#if defined(__SSE2__)
__m128i load32(const uchar* p)
{
    quint32 v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
}

__m128i load24(const uchar* p)
{
    quint32 v = 0;
    memcpy(&v, p, 3);
    return _mm_cvtsi32_si128(int(v));
}

__m128i abs16(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// The Paeth predictor of each 16-bit lane from its left `a`, upper `b`
// and upper-left `c` samples.
Q_ALWAYS_INLINE __m128i paethPredictor(__m128i a, __m128i b, __m128i c)
{
    const __m128i db = _mm_sub_epi16(b, c);
    const __m128i da = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(db);
    const __m128i pb = abs16(da);
    const __m128i pc = abs16(_mm_add_epi16(da, db));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

// A pixel's samples in the low 16-bit lanes.
template <int Bytes>
Q_ALWAYS_INLINE __m128i samplesOf(const uchar* p, bool whole)
{
    return _mm_unpacklo_epi8(whole ? load32(p) : load24(p), _mm_setzero_si128());
}

// One pixel's bytes. Three go as two stores: a four-byte one would overlap
// the next pixel's load, which then waits for the store to retire.
template <int Bytes>
Q_ALWAYS_INLINE void storePixel(uchar* p, quint32 v)
{
    if (Bytes == 4) {
        memcpy(p, &v, 4);
    } else {
        const quint16 low = quint16(v);
        memcpy(p, &low, 2);
        p[2] = uchar(v >> 16);
    }
}

// The low lanes' samples, masked to bytes already.
template <int Bytes>
Q_ALWAYS_INLINE void store(uchar* p, __m128i samples)
{
    storePixel<Bytes>(p, quint32(_mm_cvtsi128_si32(_mm_packus_epi16(samples, samples))));
}

// One pixel at a time, its samples side by side: each pixel's predictor
// waits on the one to its left.
template <int Bytes>
void paethRow(uchar* row, const uchar* prev, size_t n)
{
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128();
    __m128i c = a;
    for (size_t i = 0; i < n; i += Bytes) {
        // The last pixel of three bytes must not read past the row.
        const bool whole = Bytes == 4 || i + Bytes < n;
        const __m128i b = samplesOf<Bytes>(prev + i, whole);
        a = _mm_and_si128(_mm_add_epi16(samplesOf<Bytes>(row + i, whole), paethPredictor(a, b, c)), low);
        c = b;
        store<Bytes>(row + i, a);
    }
}

// Two rows at once, the lower one pixel behind, in the two halves of the
// registers: the lower row's pixel needs the upper row's pixels above it
// and to its left, both done a step before. Two pixels take the wait one
// pixel of a row alone would.
template <int Bytes>
void paethRows(uchar* up, uchar* down, const uchar* prev, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xff);
    const size_t pixels = n / Bytes;
    __m128i a = zero;
    __m128i c = zero;
    // Step k does the upper row's pixel k and the lower row's pixel k - 1.
    const auto step = [&](size_t k, bool upper, bool lower) __attribute__((always_inline)) {
        const size_t i = k * Bytes;
        const __m128i bUp = upper ? samplesOf<Bytes>(prev + i, Bytes == 4 || k + 1 < pixels) : zero;
        const __m128i xUp = upper ? samplesOf<Bytes>(up + i, Bytes == 4 || k + 1 < pixels) : zero;
        const __m128i xDown = lower ? samplesOf<Bytes>(down + i - Bytes, true) : zero;
        const __m128i b = _mm_unpacklo_epi64(bUp, a);
        a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi64(xUp, xDown), paethPredictor(a, b, c)), low);
        c = b;
        if (upper)
            store<Bytes>(up + i, a);
        if (lower)
            store<Bytes>(down + i - Bytes, _mm_unpackhi_epi64(a, a));
    };
    step(0, true, false);
    a = _mm_move_epi64(a);  // the lower row starts from 0 on its left
    for (size_t k = 1; k < pixels; ++k)
        step(k, true, true);
    // The lower row's last pixel, read as three bytes.
    const size_t i = (pixels - 1) * Bytes;
    const __m128i b = _mm_unpacklo_epi64(zero, a);
    const __m128i x = _mm_unpacklo_epi64(zero, samplesOf<Bytes>(down + i, Bytes == 4));
    store<Bytes>(down + i, _mm_unpackhi_epi64(_mm_and_si128(_mm_add_epi16(x, paethPredictor(a, b, c)), low), zero));
}
#endif

#if defined(PNG_THUMBNAIL_AVX2)
// Four rows at once where the processor has AVX2, each a pixel behind the
// one above, in the four quarters of the registers: four pixels a step for
// the wait of one.
struct FourRows {
    uchar* rows[4];
    const uchar* prev;
    size_t pixels;
    __m256i a;
    __m256i c;
};

__attribute__((target("avx2"))) inline __m256i paethPredictor4(__m256i a, __m256i b, __m256i c)
{
    const __m256i db = _mm256_sub_epi16(b, c);
    const __m256i da = _mm256_sub_epi16(a, c);
    const __m256i pa = _mm256_abs_epi16(db);
    const __m256i pb = _mm256_abs_epi16(da);
    const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(da, db));
    const __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    const __m256i bc = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    return _mm256_blendv_epi8(a, bc, notA);
}

__attribute__((target("avx2"), always_inline)) inline __m128i load32At(const uchar* p)
{
    quint32 v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
}

// Step k: row j's pixel k - j, given the samples of each row's pixel (0
// for a row with no such pixel) and the pixel above the first row's.
template <int Bytes>
__attribute__((target("avx2"), always_inline)) inline __m256i fourRowStep(FourRows& s, __m128i raw, __m128i above)
{
    const __m256i x = _mm256_cvtepu8_epi16(raw);
    const __m256i b = _mm256_blend_epi32(_mm256_permute4x64_epi64(s.a, 0x90), _mm256_cvtepu8_epi16(above), 0x03);
    const __m256i a = _mm256_and_si256(_mm256_add_epi16(x, paethPredictor4(s.a, b, s.c)), _mm256_set1_epi16(0xff));
    s.c = b;
    return a;
}

// The steps where every row has its pixel, read as four bytes.
template <int Bytes>
__attribute__((target("avx2"), always_inline)) inline void fullStep(FourRows& s, size_t k)
{
    uchar* out[4];
    for (int j = 0; j < 4; ++j)
        out[j] = s.rows[j] + (k - size_t(j)) * Bytes;
    const __m128i raw = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32At(out[0]), load32At(out[1])),
                                           _mm_unpacklo_epi32(load32At(out[2]), load32At(out[3])));
    s.a = fourRowStep<Bytes>(s, raw, load32At(s.prev + k * Bytes));
    const __m256i packed = _mm256_packus_epi16(s.a, s.a);
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    storePixel<Bytes>(out[0], quint32(_mm_cvtsi128_si32(low)));
    storePixel<Bytes>(out[1], quint32(_mm_extract_epi32(low, 1)));
    storePixel<Bytes>(out[2], quint32(_mm_cvtsi128_si32(high)));
    storePixel<Bytes>(out[3], quint32(_mm_extract_epi32(high, 1)));
}

// The first and last steps, where some rows have no pixel k - j: their
// quarters are left 0 (a row starts from 0 on its left), and a row's last
// pixel is read as three bytes.
template <int Bytes>
__attribute__((target("avx2"))) void edgeStep(FourRows& s, size_t k)
{
    quint32 raw[4] = {};
    quint32 above = 0;
    qint64 keep[4] = {};
    for (int j = 0; j < 4; ++j) {
        if (k < size_t(j) || k - size_t(j) >= s.pixels)
            continue;
        keep[j] = -1;
        memcpy(&raw[j], s.rows[j] + (k - size_t(j)) * Bytes, Bytes);
    }
    if (k < s.pixels)
        memcpy(&above, s.prev + k * Bytes, Bytes);
    s.a = _mm256_and_si256(fourRowStep<Bytes>(s, _mm_set_epi32(int(raw[3]), int(raw[2]), int(raw[1]), int(raw[0])),
                                              _mm_cvtsi32_si128(int(above))),
                           _mm256_set_epi64x(keep[3], keep[2], keep[1], keep[0]));
    alignas(32) quint32 out[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(s.a, s.a));
    const quint32 values[4] = {out[0], out[1], out[4], out[5]};
    for (int j = 0; j < 4; ++j)
        if (keep[j])
            storePixel<Bytes>(s.rows[j] + (k - size_t(j)) * Bytes, values[j]);
}

template <int Bytes>
__attribute__((target("avx2"))) void paethFourRows(uchar* first, size_t stride, const uchar* prev, size_t n)
{
    FourRows s{{first, first + stride, first + 2 * stride, first + 3 * stride}, prev, n / Bytes,
               _mm256_setzero_si256(), _mm256_setzero_si256()};
    size_t k = 0;
    for (; k < 3; ++k)
        edgeStep<Bytes>(s, k);
    for (; k + 1 < s.pixels; ++k)
        fullStep<Bytes>(s, k);
    for (; k < s.pixels + 3; ++k)
        edgeStep<Bytes>(s, k);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

uchar paeth(int a, int b, int c)
{
    const int da = a - c;
    const int db = b - c;
    const int pa = std::abs(db);
    const int pb = std::abs(da);
    const int pc = std::abs(da + db);
    return uchar(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

bool unfilter(int filter, uchar* row, const uchar* prev, size_t n, size_t bpp)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < n; ++i)
            row[i] = uchar(row[i] + row[i - bpp]);
        return true;
    case 2: {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
        }
#endif
        for (; i < n; ++i)
            row[i] = uchar(row[i] + prev[i]);
        return true;
    }
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = uchar(row[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            row[i] = uchar(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
#if defined(__SSE2__)
        if (bpp == 3) {
            paethRow<3>(row, prev, n);
            return true;
        }
        if (bpp == 4) {
            paethRow<4>(row, prev, n);
            return true;
        }
#endif
        for (size_t i = 0; i < bpp; ++i)
            row[i] = uchar(row[i] + prev[i]);
        for (size_t i = bpp; i < n; ++i)
            row[i] = uchar(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default:
        return false;
    }
}

// ---- averaging

// Sums the rows of each output row's band column by column, then the
// columns of each output pixel: the column sums take whole rows as they
// come, which vectorizes, and the pixels are summed once a band.
class Averager {
public:
    explicit Averager(const Png& png) : png(png)
    {
        const QSize out = png.fitted;
        alpha = png.colour == 4 || png.colour == 6 || (png.colour == 3 && png.paletteAlpha);
        samples = png.colour == 0 ? 1 : alpha ? 4 : 3;
        image = QImage(out, samples == 1 ? QImage::Format_Grayscale8
                            : alpha      ? QImage::Format_ARGB32_Premultiplied
                                         : QImage::Format_RGB32);
        // Eight-bit grey or colour rows sum in 16 bits, 257 rows at most.
        bytesAsSamples = !alpha && png.colour != 3 && png.depth == 8;
        if (bytesAsSamples)
            narrowColumns.assign(png.rowBytes, 0);
        else
            columns.assign(size_t(png.width) * samples, 0);
        sums.assign(size_t(out.width()) * samples, 0);
        for (int x = 0; x <= out.width(); ++x)
            left.push_back(size_t(qint64(x) * png.width / out.width()));
        bandEnd = nextBandEnd();
    }

    bool ok() const { return !image.isNull(); }

    void add(const uchar* row)
    {
        addColumns(row);
        ++rows;
        // Column sums must not overflow: 257 bytes fill 16 bits, 65536
        // premultiplied samples 32.
        if (++pending == (bytesAsSamples ? 257 : 65536) || rows == bandEnd)
            reduce();
        if (rows == bandEnd)
            emitRow();
    }

    QImage image;

private:
    void addColumns(const uchar* row)
    {
        quint32* sum = columns.data();
        const size_t width = png.width;
        if (bytesAsSamples) {
            quint16* narrow = narrowColumns.data();
            const size_t n = png.rowBytes;
            size_t i = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            for (; i + 16 <= n; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                auto* lo = reinterpret_cast<__m128i*>(narrow + i);
                auto* hi = reinterpret_cast<__m128i*>(narrow + i + 8);
                _mm_storeu_si128(lo, _mm_add_epi16(_mm_loadu_si128(lo), _mm_unpacklo_epi8(v, zero)));
                _mm_storeu_si128(hi, _mm_add_epi16(_mm_loadu_si128(hi), _mm_unpackhi_epi8(v, zero)));
            }
#endif
            for (; i < n; ++i)
                narrow[i] = quint16(narrow[i] + row[i]);
        } else if (!alpha && png.colour != 3) {
            // Sixteen bits: the high bytes.
            for (size_t i = 0, n = width * samples; i < n; ++i)
                sum[i] += row[2 * i];
        } else if (!alpha) {
            for (size_t x = 0; x < width; ++x) {
                const QRgb c = png.palette[row[x]];
                sum[3 * x] += quint32(qRed(c));
                sum[3 * x + 1] += quint32(qGreen(c));
                sum[3 * x + 2] += quint32(qBlue(c));
            }
        } else {
            const int step = png.depth / 8;
            for (size_t x = 0; x < width; ++x) {
                quint32 r, g, b, a;
                if (png.colour == 3) {
                    const QRgb c = png.palette[row[x]];
                    r = quint32(qRed(c)), g = quint32(qGreen(c)), b = quint32(qBlue(c)), a = quint32(qAlpha(c));
                } else if (png.colour == 4) {
                    const uchar* p = row + 2 * step * x;
                    r = g = b = p[0];
                    a = p[step];
                } else {
                    const uchar* p = row + 4 * step * x;
                    r = p[0], g = p[step], b = p[2 * step], a = p[3 * step];
                }
                sum[4 * x] += r * a;
                sum[4 * x + 1] += g * a;
                sum[4 * x + 2] += b * a;
                sum[4 * x + 3] += a;
            }
        }
    }

    void reduce()
    {
        const int n = png.fitted.width();
        for (int ox = 0; ox < n; ++ox)
            for (size_t x = left[size_t(ox)]; x < left[size_t(ox) + 1]; ++x)
                for (int k = 0; k < samples; ++k)
                    sums[size_t(ox) * samples + k] +=
                        bytesAsSamples ? narrowColumns[x * samples + k] : columns[x * samples + k];
        std::fill(narrowColumns.begin(), narrowColumns.end(), 0);
        std::fill(columns.begin(), columns.end(), 0);
        pending = 0;
    }

    void emitRow()
    {
        const quint64 height = bandEnd - firstRowOfBand;
        uchar* line = image.scanLine(outRow);
        for (int ox = 0; ox < png.fitted.width(); ++ox) {
            const quint64 count = (left[size_t(ox) + 1] - left[size_t(ox)]) * height;
            const quint64* s = sums.data() + size_t(ox) * samples;
            const auto mean = [count](quint64 sum, quint64 scale) {
                return uint((sum + count * scale / 2) / (count * scale));
            };
            if (samples == 1)
                line[ox] = uchar(mean(s[0], 1));
            else if (!alpha)
                reinterpret_cast<QRgb*>(line)[ox] = qRgb(int(mean(s[0], 1)), int(mean(s[1], 1)), int(mean(s[2], 1)));
            else
                reinterpret_cast<QRgb*>(line)[ox] = qRgba(int(mean(s[0], 255)), int(mean(s[1], 255)),
                                                          int(mean(s[2], 255)), int(mean(s[3], 1)));
        }
        std::fill(sums.begin(), sums.end(), 0);
        ++outRow;
        firstRowOfBand = bandEnd;
        bandEnd = nextBandEnd();
    }

    quint64 nextBandEnd() const { return quint64(outRow + 1) * png.height / quint64(png.fitted.height()); }

    const Png& png;
    bool alpha = false;
    bool bytesAsSamples = false;
    int samples = 0;
    std::vector<quint16> narrowColumns;
    std::vector<quint32> columns;
    std::vector<quint64> sums;
    std::vector<size_t> left;
    quint64 rows = 0;
    quint64 pending = 0;
    quint64 firstRowOfBand = 0;
    quint64 bandEnd = 0;
    int outRow = 0;
};

// ---- inflating

class Inflater {
public:
    explicit Inflater(const Png& png) : data(png.data)
    {
        ready = inflateInit(&stream) == Z_OK;
        // Every chunk's CRC-32 has been checked already; zlib's own sum of
        // the inflated bytes would cost a third of inflating them.
        if (ready)
            inflateValidate(&stream, 0);
    }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The next `size` bytes of filtered rows; false when the data is
    // corrupt or ends first.
    bool fill(uchar* out, size_t size)
    {
        if (!ready)
            return false;
        stream.next_out = out;
        stream.avail_out = uInt(size);
        while (stream.avail_out > 0) {
            if (stream.avail_in == 0) {
                if (next == data.size() || ended)
                    return false;
                stream.next_in = const_cast<uchar*>(data[next].first);
                stream.avail_in = data[next].second;
                ++next;
                continue;
            }
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK)
                return false;
            if (ended)
                return stream.avail_out == 0;
        }
        return true;
    }

    // After the last row: the stream's end when it comes soon; extra data is
    // let be, as libpng does, but not corrupt data.
    bool finish()
    {
        uchar scratch[4096];
        for (int i = 0; i < 16 && !ended; ++i) {
            if (stream.avail_in == 0) {
                if (next == data.size())
                    return true;
                stream.next_in = const_cast<uchar*>(data[next].first);
                stream.avail_in = data[next].second;
                ++next;
                continue;
            }
            stream.next_out = scratch;
            stream.avail_out = sizeof scratch;
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK)
                return status == Z_BUF_ERROR;
        }
        return true;
    }

private:
    const std::vector<std::pair<const uchar*, quint32>>& data;
    z_stream stream{};
    size_t next = 0;
    bool ready = false;
    bool ended = false;
};

// Inflating and unfiltering each cost about as much as the other on large
// images; on two threads a thumbnail takes the longer, not the sum. The
// inflater runs ahead into a ring of batches of whole rows.
class Decoder {
public:
    explicit Decoder(const Png& png) : png(png), inflater(png), averager(png)
    {
        stride = png.rowBytes + 1;
        // Rows in fours, so the Paeth rows of a batch go four at a time.
        rowsPerBatch = std::max<size_t>(4, (256 << 10) / stride / 4 * 4);
        batches = (png.height + rowsPerBatch - 1) / rowsPerBatch;
        previous.assign(png.rowBytes, 0);
    }

    QImage run()
    {
        if (!averager.ok())
            return {};
        if (std::optional<QImage> image = inflatedWhole())
            return *image;
        const bool large = quint64(stride) * png.height >= (4u << 20);
        HelperThread helper;
        if (large) {
            ring.resize(4);
            for (auto& buffer : ring)
                buffer.resize(rowsPerBatch * stride);
            if (helper.start([this] { produce(); })) {
                const bool good = consume();
                helper.join();
                return good ? averager.image : QImage();
            }
        }
        ring.resize(1);
        ring[0].resize(rowsPerBatch * stride);
        for (size_t b = 0; b < batches; ++b) {
            if (!inflater.fill(ring[0].data(), rowsIn(b) * stride) || !unfilterBatch(ring[0].data(), rowsIn(b)))
                return {};
        }
        return inflater.finish() ? averager.image : QImage();
    }

private:
    // Data that compresses less than eightfold is mostly literals, which
    // zlib inflates at a fraction of the speed of long matches: the time
    // goes to inflating, and libdeflate does it over half again as fast,
    // but only into one buffer for every row. Nothing when that is not
    // worth it, too large, or when the data runs on past the rows (let be,
    // as libpng does, by the streaming inflater).
    std::optional<QImage> inflatedWhole()
    {
        quint64 compressed = 0;
        for (const auto& chunk : png.data)
            compressed += chunk.second;
        const quint64 size = quint64(stride) * png.height;
        if (size > 8 * compressed || size > png.maximumBytes)
            return std::nullopt;
        std::vector<uchar> joined;
        const uchar* in = png.data[0].first;
        if (png.data.size() > 1) {
            joined.reserve(size_t(compressed));
            for (const auto& chunk : png.data)
                joined.insert(joined.end(), chunk.first, chunk.first + chunk.second);
            in = joined.data();
        }
        const std::unique_ptr<uchar[]> rows(new (std::nothrow) uchar[size_t(size)]);
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        if (!rows || !decompressor)
            return std::nullopt;
        size_t inflated = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress(decompressor, in, size_t(compressed), rows.get(), size_t(size), &inflated);
        libdeflate_free_decompressor(decompressor);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            return std::nullopt;
        if (result != LIBDEFLATE_SUCCESS || inflated != size || !unfilterBatch(rows.get(), png.height))
            return QImage();
        return averager.image;
    }

    size_t rowsIn(size_t batch) const { return std::min<size_t>(rowsPerBatch, png.height - batch * rowsPerBatch); }

    void produce()
    {
        for (size_t b = 0; b < batches; ++b) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return b - consumed < ring.size() || stopped; });
                if (stopped)
                    return;
            }
            bool good = inflater.fill(ring[b % ring.size()].data(), rowsIn(b) * stride);
            if (good && b + 1 == batches)
                good = inflater.finish();
            std::lock_guard lock(mutex);
            if (good)
                filled = b + 1;
            else
                failed = true;
            changed.notify_all();
            if (!good)
                return;
        }
    }

    bool consume()
    {
        for (size_t b = 0; b < batches; ++b) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return filled > b || failed; });
                if (filled <= b)
                    return false;
            }
            const bool good = unfilterBatch(ring[b % ring.size()].data(), rowsIn(b));
            std::lock_guard lock(mutex);
            if (good)
                consumed = b + 1;
            else
                stopped = true;
            changed.notify_all();
            if (!good)
                return false;
        }
        return true;
    }

    bool unfilterBatch(uchar* rows, size_t count)
    {
        const uchar* prev = previous.data();
        for (size_t r = 0; r < count; ++r) {
            uchar* row = rows + r * stride;
#if defined(PNG_THUMBNAIL_AVX2)
            if (r + 3 < count && hasAvx2() && (png.pixelBytes == 3 || png.pixelBytes == 4) && row[0] == 4
                && row[stride] == 4 && row[2 * stride] == 4 && row[3 * stride] == 4 && png.width >= 4) {
                if (png.pixelBytes == 3)
                    paethFourRows<3>(row + 1, stride, prev, png.rowBytes);
                else
                    paethFourRows<4>(row + 1, stride, prev, png.rowBytes);
                for (int j = 0; j < 4; ++j)
                    averager.add(row + j * stride + 1);
                prev = row + 3 * stride + 1;
                r += 3;
                continue;
            }
#endif
#if defined(__SSE2__)
            if (r + 1 < count && row[0] == 4 && row[stride] == 4 && (png.pixelBytes == 3 || png.pixelBytes == 4)) {
                uchar* next = row + stride;
                if (png.pixelBytes == 3)
                    paethRows<3>(row + 1, next + 1, prev, png.rowBytes);
                else
                    paethRows<4>(row + 1, next + 1, prev, png.rowBytes);
                averager.add(row + 1);
                averager.add(next + 1);
                prev = next + 1;
                ++r;
                continue;
            }
#endif
            if (!unfilter(row[0], row + 1, prev, png.rowBytes, size_t(png.pixelBytes)))
                return false;
            averager.add(row + 1);
            prev = row + 1;
        }
        // The batch goes back to the inflater; the next row needs this one.
        memcpy(previous.data(), prev, png.rowBytes);
        return true;
    }

    const Png& png;
    Inflater inflater;
    Averager averager;
    size_t stride = 0;
    size_t rowsPerBatch = 0;
    size_t batches = 0;
    std::vector<uchar> previous;
    std::vector<std::vector<uchar>> ring;
    std::mutex mutex;
    std::condition_variable changed;
    size_t filled = 0;
    size_t consumed = 0;
    bool failed = false;
    bool stopped = false;
};


// ---- interlaced

// Adam7's passes: where each starts and its steps across and down.
struct Pass {
    quint32 x0, y0, dx, dy;
};
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

QRgb pixelOf(const Png& png, const uchar* row, size_t x)
{
    const size_t step = size_t(png.depth / 8);
    const uchar* p = row + x * size_t(png.pixelBytes);
    switch (png.colour) {
    case 0:
        return qRgb(p[0], p[0], p[0]);
    case 2:
        return qRgb(p[0], p[step], p[2 * step]);
    case 3:
        return png.palette[p[0]];
    case 4:
        return qRgba(p[0], p[0], p[0], p[step]);
    default:
        return qRgba(p[0], p[step], p[2 * step], p[3 * step]);
    }
}

// The first passes of an interlaced image hold every eighth, fourth or
// second pixel of every eighth, fourth or second row: the grid they fill
// is smoothed down to the thumbnail, and the later passes, most of the
// data, are never inflated.
QImage interlacedThumbnail(const Png& png)
{
    const quint32 spacing = quint32(png.gridSpacing);
    const int passes = spacing == 8 ? 1 : spacing == 4 ? 3 : 5;
    const bool alpha = png.colour == 4 || png.colour == 6 || (png.colour == 3 && png.paletteAlpha);
    QImage grid(int((png.width + spacing - 1) / spacing), int((png.height + spacing - 1) / spacing),
                alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (grid.isNull())
        return {};
    Inflater inflater(png);
    std::vector<uchar> rows;
    for (int p = 0; p < passes; ++p) {
        const Pass& pass = adam7[p];
        const quint32 width = png.width > pass.x0 ? (png.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const quint32 height = png.height > pass.y0 ? (png.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (width == 0 || height == 0)
            continue;  // an empty pass has no rows at all
        const size_t rowBytes = size_t(width) * size_t(png.pixelBytes);
        rows.assign(2 * (rowBytes + 1), 0);
        uchar* row = rows.data();
        uchar* prev = row + rowBytes + 1;
        for (quint32 y = 0; y < height; ++y) {
            if (!inflater.fill(row, rowBytes + 1)
                || !unfilter(row[0], row + 1, prev + 1, rowBytes, size_t(png.pixelBytes)))
                return {};
            auto* line = reinterpret_cast<QRgb*>(grid.scanLine(int((pass.y0 + y * pass.dy) / spacing)));
            for (quint32 x = 0; x < width; ++x)
                line[(pass.x0 + x * pass.dx) / spacing] = pixelOf(png, row + 1, x);
            std::swap(row, prev);
        }
    }
    return grid.scaled(png.fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

std::optional<QImage> pngThumbnail(const QByteArray& bytes, QSize size, qint64 maximumPixels)
{
    if (size.isEmpty())
        return std::nullopt;
    Png png;
    switch (parse(bytes, size, maximumPixels, png)) {
    case Parse::NotOurs:
        return std::nullopt;
    case Parse::Broken:
        return QImage();
    case Parse::Ours:
        break;
    }
    return png.gridSpacing ? interlacedThumbnail(png) : Decoder(png).run();
}
