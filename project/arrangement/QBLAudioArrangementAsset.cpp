#include "project/arrangement/QBLAudioArrangementAsset.h"

#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/files/QBLFileReader.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

int64_t QBLAssetFrames(double seconds, double rate)
{
    const double frames = std::round(seconds * rate);
    if (!(frames == frames))
        return 0;
    if (frames >= 9.2e18)
        return INT64_MAX / 4;
    if (frames <= -9.2e18)
        return INT64_MIN / 4;
    return int64_t(frames);
}

namespace {

// The geometry both asset kinds share: a gap before the data when the range
// starts before 0, and nothing written past the end.
struct Span {
    bool zeros = false;    // the range starts past the end: n zeros
    int64_t n = 0;         // frames asked for
    int64_t lead = 0;      // buffer position of the first frame read
    int64_t first = 0;     // first frame read
    int64_t count = 0;     // frames read (none when <= 0)
};

Span spanOf(_NSDoubleRange range, double rate, int64_t frames)
{
    Span s;
    const int64_t start = QBLAssetFrames(range.location, rate);
    s.n = QBLAssetFrames(range.length, rate);
    if (frames < start) {
        s.zeros = true;
        return s;
    }
    s.lead = start < 0 ? -start : 0;
    s.first = std::max<int64_t>(start, 0);
    s.count = std::min(s.n - s.lead, frames - s.first);
    return s;
}

}  // namespace

QBLAudioArrangementAsset::~QBLAudioArrangementAsset() = default;

// File asset.

std::shared_ptr<QBLAudioArrangementFileAsset> QBLAudioArrangementFileAsset::asset()
{
    return std::shared_ptr<QBLAudioArrangementFileAsset>(new QBLAudioArrangementFileAsset);
}

QBLAudioArrangementFileAsset::~QBLAudioArrangementFileAsset() = default;

void QBLAudioArrangementFileAsset::setURL(const QUrl& url)
{
    auto reader = QBLFileReader::withURL(url);
    if (reader)
        reader->setCached(true);
    std::lock_guard lock(m_lock);
    m_url = url;
    m_file = std::move(reader);
}

void QBLAudioArrangementFileAsset::setSampleRate(double rate)
{
    if (rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    updateConverter();
}

void QBLAudioArrangementFileAsset::setBitDepth(uint64_t bits)
{
    if (bits == m_bitDepth)
        return;
    m_bitDepth = bits;
    updateConverter();
}

void QBLAudioArrangementFileAsset::setFloatingPoint(bool floatingPoint)
{
    if (floatingPoint == m_floatingPoint)
        return;
    m_floatingPoint = floatingPoint;
    updateConverter();
}

void QBLAudioArrangementFileAsset::setEndian(int64_t endian)
{
    if (endian == m_endian)
        return;
    m_endian = endian;
    updateConverter();
}

void QBLAudioArrangementFileAsset::updateConverter()
{
    m_converter.reset();
    if (m_bitDepth < 8 || m_bitDepth > 64 || m_bitDepth % 8)
        return;
    QBLAudioStreamDescription source;
    source.setSampleRate(m_sampleRate);
    uint32_t flags = kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsSignedInteger;
    if (m_floatingPoint)
        flags |= kAudioFormatFlagIsFloat;
    if (m_endian == 2)
        flags |= kAudioFormatFlagIsBigEndian;
    source.setFlags(flags);
    source.setBitDepth(m_bitDepth);
    QBLAudioStreamDescription destination;
    destination.setSampleRate(m_sampleRate);
    m_converter = QBLAudioConverter::converterWithSourceFormat(source, destination);
}

uint64_t QBLAudioArrangementFileAsset::frameCountLocked()
{
    const uint64_t bytes = m_bitDepth / 8;
    return m_file && bytes ? m_file->length() / bytes : 0;
}

bool QBLAudioArrangementFileAsset::getAudio(float* buffer, _NSDoubleRange range, QBLErrorRef* error)
{
    const auto converter = m_converter;
    const uint64_t bytes = m_bitDepth / 8;
    if (!converter || !bytes)
        return false;
    std::shared_ptr<QBLFileReader> file;
    Span span;
    {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return false;
        file = m_file;
        const uint64_t frames = std::min<uint64_t>(frameCountLocked(), INT64_MAX / 8);
        span = spanOf(range, m_sampleRate, int64_t(frames));
    }
    if (span.zeros) {
        if (span.n > 0)
            std::fill_n(buffer, span.n, 0.0f);
        return true;
    }
    if (span.count <= 0)
        return true;
    // One positional read per call: no seek, and no lock held across it, so
    // readers of the same file on other threads do not wait.
    const uint64_t offset = uint64_t(span.first) * bytes;
    uint64_t length = uint64_t(span.count) * bytes;
    float* const destination = buffer + span.lead;
    if (m_floatingPoint && m_bitDepth == 32 && m_endian != 2 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        return file->getBufferAt(offset, destination, &length, error);
    // Kept per thread: a render's workers read block after block.
    thread_local std::vector<char> scratch;
    if (scratch.size() < length)
        scratch.resize(length);
    return file->getBufferAt(offset, scratch.data(), &length, error)
        && converter->convertInput(scratch.data(), length, destination, uint64_t(span.count) * sizeof(float), error);
}

double QBLAudioArrangementFileAsset::length()
{
    std::lock_guard lock(m_lock);
    return double(frameCountLocked()) / m_sampleRate;
}

// In-memory asset.

std::shared_ptr<QBLAudioArrangementDataAsset> QBLAudioArrangementDataAsset::asset()
{
    return std::shared_ptr<QBLAudioArrangementDataAsset>(new QBLAudioArrangementDataAsset);
}

void QBLAudioArrangementDataAsset::setData(const QByteArray& data)
{
    std::lock_guard lock(m_lock);
    m_data = data;
}

bool QBLAudioArrangementDataAsset::getAudio(float* buffer, _NSDoubleRange range, QBLErrorRef*)
{
    // Pencil editing may resize the samples while playback reads them.
    std::lock_guard lock(m_lock);
    const Span span = spanOf(range, m_sampleRate, int64_t(m_data.size() / qsizetype(sizeof(float))));
    if (span.zeros) {
        if (span.n > 0)
            std::fill_n(buffer, span.n, 0.0f);
    } else if (span.count > 0) {
        std::memcpy(buffer + span.lead, m_data.constData() + span.first * qsizetype(sizeof(float)),
                    size_t(span.count) * sizeof(float));
    }
    return true;
}

double QBLAudioArrangementDataAsset::length()
{
    std::lock_guard lock(m_lock);
    return double(m_data.size() / qsizetype(sizeof(float))) / m_sampleRate;
}
