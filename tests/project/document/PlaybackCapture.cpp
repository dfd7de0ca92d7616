/*
 * Records what a null audio device is given to play, so that a test can examine it afterwards. The
 * device's hook passes each cycle's output to cycle(), which interleaves it into a buffer sized in
 * advance and notes where the conductor stood. Counters are stored after the data they cover, so a
 * reader that goes by them sees finished frames. A test waits for enough frames, then takes
 * channels or cycles, or writes a wave file that soxStat can measure.
 */
#include "tests/project/document/PlaybackCapture.h"

#include "platform/audiodevice/AudioHardware.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "tests/support/TestProcess.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

PlaybackCapture::PlaybackCapture(AudioObjectID device, std::shared_ptr<QBLConductorAudioProcessor> conductor,
                                 int64_t capacity)
    : m_device(device), m_conductor(std::move(conductor)), m_capacity(std::max<int64_t>(capacity, 0))
{
    std::vector<uint32_t> streams;
    AudioHardware::streamConfiguration(device, kAudioObjectPropertyScopeOutput, streams);
    for (const uint32_t n : streams)
        m_width += n;
    // The width is the sum over the output streams, two stereo streams giving 4. It is the step
    // between frames, so it is kept at 1 or more.
    m_width = std::max(m_width, 1u);
    // The memory is set aside here so that cycle() doesn't have to allocate while the device runs.
    m_samples.assign(size_t(m_capacity) * m_width, 0.0f);
    // Cycles are at least 16 frames long.
    m_cycles.resize(size_t(m_capacity / 16 + 16));
    // Installed last, since a cycle may arrive as soon as the hook is set. The hook holds this, so
    // the object must stay where it is until stop().
    AudioHardware::setNullDeviceHooks(device, {}, [this](AudioBufferList*, const AudioBufferList* output, const AudioTimeStamp&) {
        cycle(output);
    });
    m_hooked = true;
}

PlaybackCapture::~PlaybackCapture()
{
    // The hook must be gone before the members it writes to are destroyed.
    stop();
}

void PlaybackCapture::stop()
{
    if (!m_hooked)
        return;
    // Restarts the device's cycles without the hook.
    AudioHardware::setNullDeviceHooks(m_device, {}, {});
    m_hooked = false;
}

void PlaybackCapture::cycle(const AudioBufferList* output)
{
    if (!output)
        return;
    // The first pass finds the channel total and the longest buffer: 4096 bytes of stereo floats
    // are 512 frames. Buffers without channels are skipped, which also avoids dividing by zero.
    int64_t count = 0;
    uint32_t channels = 0;
    for (uint32_t b = 0; b < output->mNumberBuffers; ++b) {
        const AudioBuffer& buffer = output->mBuffers[b];
        if (buffer.mNumberChannels == 0)
            continue;
        channels += buffer.mNumberChannels;
        count = std::max<int64_t>(count, buffer.mDataByteSize / (sizeof(float) * buffer.mNumberChannels));
    }
    m_channels.store(channels, std::memory_order_release);
    const int64_t first = m_frames.load(std::memory_order_relaxed);
    const size_t cycleIndex = m_cycleCount.load(std::memory_order_relaxed);
    // A cycle that doesn't fit is dropped whole. With room for 1000 frames and 900 taken, a cycle
    // of 512 adds 512 to the lost count and stores nothing.
    if (first + count > m_capacity || cycleIndex >= m_cycles.size()) {
        m_lost.fetch_add(count, std::memory_order_release);
        return;
    }
    uint32_t offset = 0;
    for (uint32_t b = 0; b < output->mNumberBuffers && offset < m_width; ++b) {
        const AudioBuffer& buffer = output->mBuffers[b];
        const uint32_t n = buffer.mNumberChannels;
        if (n == 0 || !buffer.mData)
            continue;
        const auto* in = static_cast<const float*>(buffer.mData);
        const int64_t frames = buffer.mDataByteSize / (sizeof(float) * n);
        // Channels beyond the width are cut off, so a frame can't run into the next one.
        const uint32_t kept = std::min(n, m_width - offset);
        // With a width of 4, the second stereo buffer has offset 2 and its frame i lands at i * 4
        // + 2. Places that no buffer fills keep the zeros from the constructor.
        for (int64_t i = 0; i < frames; ++i)
            std::memcpy(&m_samples[size_t(first + i) * m_width + offset], in + i * n, kept * sizeof(float));
        offset += n;
    }
    Cycle& c = m_cycles[cycleIndex];
    c.end = first + count;
    c.conductorFrame = m_conductor ? m_conductor->currentSampleFrame() : 0;
    c.running = m_conductor && m_conductor->isRunning();
    // The frame count goes last, so a reader that sees new frames can also see the cycle they
    // belong to.
    m_cycleCount.store(cycleIndex + 1, std::memory_order_release);
    m_frames.store(first + count, std::memory_order_release);
}

bool PlaybackCapture::waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Lost frames end the wait early, as the wanted count may then not be reached.
    while (this->frames() < frames && lostFrames() == 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return this->frames() >= frames;
}

std::vector<float> PlaybackCapture::channel(uint32_t channel) const
{
    const int64_t n = frames();
    std::vector<float> out;
    // A channel the device doesn't have reads as silence of the captured length.
    if (channel >= m_width)
        return std::vector<float>(size_t(n), 0.0f);
    out.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i)
        out.push_back(m_samples[size_t(i) * m_width + channel]);
    return out;
}

std::vector<PlaybackCapture::Cycle> PlaybackCapture::cycles() const
{
    const size_t n = m_cycleCount.load(std::memory_order_acquire);
    return std::vector<Cycle>(m_cycles.begin(), m_cycles.begin() + std::ptrdiff_t(n));
}

// Counts back from a cycle's end by how far the conductor has moved past startFrame. A cycle
// ending at 5120 with the conductor at 1300 and a start of 1000 gives 5120 - 300 = 4820. Gives -1
// when no running cycle has passed the start.
int64_t PlaybackCapture::frameOfConductorStart(int64_t startFrame) const
{
    // Not the first cycle that ends running: a start can land between the
    // cycle's render and its end.
    for (const Cycle& c : cycles())
        if (c.running && c.conductorFrame > startFrame)
            return c.end - (c.conductorFrame - startFrame);
    return -1;
}

namespace {

// Lowest byte first, as RIFF files need: 18 becomes the bytes 18, 0, 0, 0.
void put32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void put16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

}  // namespace

bool PlaybackCapture::writeWave(const QString& path, double sampleRate, int64_t first, int64_t count) const
{
    const int64_t total = frames();
    // Keeps the range inside the capture; a negative count means up to the end. Of 1000 frames,
    // first 900 and count 200 leave 100.
    first = std::clamp<int64_t>(first, 0, total);
    count = count < 0 ? total - first : std::min(count, total - first);
    const uint32_t channels = std::min(std::max(this->channels(), 1u), m_width);
    const uint32_t dataBytes = uint32_t(count * channels * sizeof(float));
    QByteArray out;
    out.append("RIFF");
    // The size of what follows: 4 for "WAVE", 26 for the format chunk with its header, 12 for
    // "fact", 8 for the data header, then the samples.
    put32(out, 4 + 26 + 12 + 8 + dataBytes);
    out.append("WAVE");
    out.append("fmt ");
    // The 16 basic bytes plus a two-byte extension size, written as 0 below.
    put32(out, 18);
    put16(out, 3);  // IEEE float
    put16(out, uint16_t(channels));
    put32(out, uint32_t(std::lround(sampleRate)));
    put32(out, uint32_t(std::lround(sampleRate)) * channels * 4);
    put16(out, uint16_t(channels * 4));
    put16(out, 32);
    put16(out, 0);
    out.append("fact");
    put32(out, 4);
    put32(out, uint32_t(count));
    out.append("data");
    put32(out, dataBytes);
    // Steps by the stored width but writes just the leading channels, so the file can be narrower
    // than the buffer.
    for (int64_t i = 0; i < count; ++i)
        out.append(reinterpret_cast<const char*>(&m_samples[size_t(first + i) * m_width]), qsizetype(channels * sizeof(float)));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(out) == out.size();
}

// Gives the number after the colon in the first output line that starts with the given text.
// Failure gives NaN, which compares false with any limit, so a test can't pass on it by accident.
double soxStat(const QString& path, double start, const QString& line)
{
    int exitCode = -1;
    // sox prints its statistics on the standard error.
    const QByteArray output = runToolForOutput(
        QStringLiteral("sox"),
        {path, QStringLiteral("-n"), QStringLiteral("trim"), QString::number(start, 'g', 17), QStringLiteral("stat")},
        &exitCode, {}, true);
    if (exitCode != 0)
        return std::numeric_limits<double>::quiet_NaN();
    const QString text = QString::fromLocal8Bit(output);
    for (const QString& l : text.split(QLatin1Char('\n'))) {
        if (!l.startsWith(line))
            continue;
        const qsizetype colon = l.indexOf(QLatin1Char(':'));
        bool ok = false;
        const double v = l.mid(colon + 1).trimmed().toDouble(&ok);
        // Without a colon the index is -1 and the whole line is parsed, so the position is checked
        // as well as the number.
        if (colon > 0 && ok)
            return v;
    }
    return std::numeric_limits<double>::quiet_NaN();
}
