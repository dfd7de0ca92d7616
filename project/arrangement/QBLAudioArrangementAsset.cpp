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

// A job pulls a render block by block, one short read of every channel file
// per block, each a system call. A thread that reads a file where one of its
// reads of it ended reads a window ahead, and the next blocks are copied from
// memory. The windows are the thread's own, so no lock is taken; a slot knows
// its reader by the control block, which no later reader can share, and one
// file read at several places (an asset under two edits) has a slot for each.
// Random reads (waveforms, scrubbing) and reads as long as a window
// (playback's fills) read exactly what they ask.
class ReadAhead {
public:
    static constexpr uint64_t windowBytes = 32 * 1024;
    // Past this many places read in turn, the oldest slot goes and its file
    // is read block by block again.
    static constexpr size_t maximumSlots = 256;

    // `size` is the file's length as the asset knows it: windows stop there.
    bool read(const std::shared_ptr<QBLFileReader>& file, uint64_t size, uint64_t offset, void* buffer,
              uint64_t* length, QBLErrorRef* error)
    {
        const uint64_t wanted = *length;
        Slot& slot = slotFor(file, offset, wanted);
        const bool sequential = offset == slot.next;
        slot.next = offset + wanted;
        if (slot.holds(offset, wanted)) {
            std::memcpy(buffer, slot.window.get() + (offset - slot.start), size_t(wanted));
            return true;
        }
        slot.filled = 0;
        if (sequential && wanted < windowBytes && offset < size && !file->isInMemory()) {
            uint64_t got = std::min(windowBytes, size - offset);
            if (!slot.window)
                slot.window.reset(new (std::nothrow) char[windowBytes]);
            if (got >= wanted && slot.window && file->getBufferAt(offset, slot.window.get(), &got)) {
                slot.start = offset;
                slot.filled = got;
                std::memcpy(buffer, slot.window.get(), size_t(wanted));
                return true;
            }
        }
        // The exact read says what went wrong, if anything did.
        return file->getBufferAt(offset, buffer, length, error);
    }

private:
    struct Slot {
        std::weak_ptr<QBLFileReader> reader;
        uint64_t next = UINT64_MAX;  // where the last read through the slot ended
        uint64_t start = 0;          // the window's first byte in the file
        uint64_t filled = 0;         // and its bytes
        uint64_t used = 0;
        std::unique_ptr<char[]> window;

        bool holds(uint64_t offset, uint64_t length) const
        {
            return offset >= start && length <= filled && offset - start <= filled - length;
        }
    };

    Slot& slotFor(const std::shared_ptr<QBLFileReader>& file, uint64_t offset, uint64_t length)
    {
        ++m_clock;
        Slot* oldest = nullptr;
        for (Slot& slot : m_slots) {
            if ((offset == slot.next || slot.holds(offset, length)) && !slot.reader.owner_before(file)
                && !file.owner_before(slot.reader)) {
                slot.used = m_clock;
                return slot;
            }
            if (!oldest || slot.used < oldest->used)
                oldest = &slot;
        }
        if (m_slots.size() < maximumSlots)
            oldest = &m_slots.emplace_back();
        oldest->reader = file;
        oldest->next = UINT64_MAX;
        oldest->filled = 0;
        oldest->used = m_clock;
        return *oldest;
    }

    std::vector<Slot> m_slots;
    uint64_t m_clock = 0;
};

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
    uint64_t frames = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_file)
            return false;
        file = m_file;
        frames = std::min<uint64_t>(frameCountLocked(), INT64_MAX / 8);
        span = spanOf(range, m_sampleRate, int64_t(frames));
    }
    if (span.zeros) {
        if (span.n > 0)
            std::fill_n(buffer, span.n, 0.0f);
        return true;
    }
    if (span.count <= 0)
        return true;
    // Positional reads: no seek, and no lock held across them, so readers
    // of the same file on other threads do not wait.
    thread_local ReadAhead readAhead;
    const uint64_t offset = uint64_t(span.first) * bytes;
    uint64_t length = uint64_t(span.count) * bytes;
    float* const destination = buffer + span.lead;
    if (m_floatingPoint && m_bitDepth == 32 && m_endian != 2 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        return readAhead.read(file, frames * bytes, offset, destination, &length, error);
    // Kept per thread: a render's workers read block after block.
    thread_local std::vector<char> scratch;
    if (scratch.size() < length)
        scratch.resize(length);
    return readAhead.read(file, frames * bytes, offset, scratch.data(), &length, error)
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
