// Converter throughput in frames per second, stereo blocks of 4096 frames:
// stored interleaved samples to the float lists (read) and back (write), by
// our converter and by libsndfile (sf_readf_float / sf_writef_float on an
// in-memory virtual raw file). libsndfile gives and takes interleaved float;
// the "sndfile+planar" rows add the (de)interleaving to planar channels that
// the float lists need, so they do the same job as ours end to end.

#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLBufferList.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Measures conversion between stored interleaved samples and float channels, one block per
// iteration, for each entry of kCases. storedBlock makes the input of both read benchmarks with
// our converter, so the two decode the same bytes. libsndfile is reached through MemoryFile, whose
// callbacks stand in for a disk file; it has to be filled or sized before openSndfile and has to
// outlive the handle. Registration happens during static initialisation, before main runs the
// benchmarks.
constexpr uint64_t kFrames = 4096;
// deinterleave and interleave take exactly a left and a right pointer, so the planar rows depend
// on this being 2.
constexpr uint32_t kChannels = 2;

// Describes one sample layout twice: bits, isFloat and bigEndian for our converter, sndfileFormat
// for libsndfile. The two must agree, since libsndfile reads bytes that our converter stored.
struct Case {
    const char* name;
    uint32_t bits;
    bool isFloat;
    bool bigEndian;
    int sndfileFormat;
};

const Case kCases[] = {
    {"int16_le", 16, false, false, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {"int16_be", 16, false, true, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {"int24_le", 24, false, false, SF_FORMAT_RAW | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
    {"int24_be", 24, false, true, SF_FORMAT_RAW | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
    {"float32_le", 32, true, false, SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE},
};

QBLAudioStreamDescription stored(const Case& c)
{
    QBLAudioStreamDescription d;
    // Packed means no padding, so a 24-bit sample takes 3 bytes, which the bits / 8 buffer sizes
    // below rely on. Little endian is the absence of the big-endian flag.
    d.setFlags((c.isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked
               | (c.bigEndian ? kAudioFormatFlagIsBigEndian : 0));
    d.setBitDepth(c.bits);
    d.setNumberOfChannels(kChannels);
    return d;
}

// The generator is seeded anew on each call, so equal sizes give equal values. The range stays
// inside full scale, which keeps clipping out of the integer conversions.
std::vector<float> noise(size_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// A memory file for libsndfile: reads from and writes into a fixed buffer,
// wrapping so that a long run needs no more memory.
struct MemoryFile {
    // Has to be given its size before use: write takes the position modulo this size, which cannot
    // be zero.
    std::vector<char> data;
    // Counts on without wrapping while writing, so it may exceed the buffer size; write reduces it
    // only to find where to store.
    sf_count_t position = 0;

    // Reports the fixed buffer size, however much has been written.
    static sf_count_t length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->data.size()); }
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. The result is not clamped
    // to the buffer.
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        auto* f = static_cast<MemoryFile*>(user);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : sf_count_t(f->data.size());
        f->position = base + offset;
        return f->position;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user)
    {
        auto* f = static_cast<MemoryFile*>(user);
        const sf_count_t left = sf_count_t(f->data.size()) - f->position;
        // Reading does not wrap. With 16,384 bytes and position 16,000, a request for 1,000 yields
        // 384 and the next one 0; a position past the end also gives 0.
        const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
        std::memcpy(ptr, f->data.data() + f->position, size_t(n));
        f->position += n;
        return n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user)
    {
        auto* f = static_cast<MemoryFile*>(user);
        const char* src = static_cast<const char*>(ptr);
        // Splits a write that crosses the end. With a 65,536-byte buffer at position 65,000, 1,000
        // bytes go as 536 at the end and 464 at the start, over the oldest data.
        for (sf_count_t done = 0; done < count;) {
            const sf_count_t at = f->position % sf_count_t(f->data.size());
            const sf_count_t n = std::min<sf_count_t>(count - done, sf_count_t(f->data.size()) - at);
            std::memcpy(f->data.data() + at, src + done, size_t(n));
            done += n;
            f->position += n;
        }
        // The full count is always reported, so libsndfile never sees a short write.
        return count;
    }
    static sf_count_t tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

    // The initialiser is positional and must keep the field order of SF_VIRTUAL_IO. The object
    // itself is passed separately as the user pointer.
    SF_VIRTUAL_IO io() { return {length, seek, read, write, tell}; }
};

// The stored bytes of a block, written by our converter.
std::vector<char> storedBlock(const Case& c, const QBLAudioBufferList& list)
{
    auto writer = QBLAudioConverter::converterWithSourceFormat(QBLAudioStreamDescription(44100, kChannels), stored(c));
    // One buffer, as the channels are interleaved. For 24 bits that is 4096 * 2 * 24 / 8 = 24,576
    // bytes.
    auto bytes = QBLBufferList::withNumberOfBuffers(1, kFrames * kChannels * c.bits / 8);
    writer->convertAudioBuffer(list, *bytes);
    const char* p = static_cast<const char*>(bytes->bufferAtIndex(0));
    // Copied out because the buffer list is released when this function returns.
    return std::vector<char>(p, p + bytes->length());
}

std::shared_ptr<QBLAudioBufferList> noiseList()
{
    auto list = QBLAudioBufferList::withChannels(kChannels, kFrames);
    const auto values = noise(kFrames * kChannels);
    // Channel 0 gets the first 4,096 values and channel 1 the next 4,096, so the channels differ.
    for (uint32_t ch = 0; ch < kChannels; ++ch)
        std::memcpy(list->channel(ch), values.data() + ch * kFrames, kFrames * sizeof(float));
    return list;
}

void ourRead(benchmark::State& state, const Case& c)
{
    auto list = noiseList();
    const auto bytes = storedBlock(c, *list);
    auto reader = QBLAudioConverter::converterWithSourceFormat(stored(c), QBLAudioStreamDescription(44100, kChannels));
    for (auto _ : state) {
        // Overwrites the list that the bytes were made from, which is fine since they are already
        // a separate copy.
        reader->convertInput(bytes.data(), bytes.size(), *list);
        // Makes the compiler treat the converted samples as observed, so the stores cannot be
        // removed.
        benchmark::ClobberMemory();
    }
    // kIsRate divides the total by the elapsed time, giving frames, not samples, per second.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void ourWrite(benchmark::State& state, const Case& c)
{
    auto list = noiseList();
    auto writer = QBLAudioConverter::converterWithSourceFormat(QBLAudioStreamDescription(44100, kChannels), stored(c));
    auto bytes = QBLBufferList::withNumberOfBuffers(1, kFrames * kChannels * c.bits / 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer->convertAudioBuffer(*list, *bytes));
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

// n counts frames, so s holds 2 * n floats; frame 3 comes from s[6] and s[7]. __restrict promises
// that the arrays do not overlap, which leaves the compiler free to vectorise.
void deinterleave(const float* __restrict s, float* __restrict l, float* __restrict r, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        l[i] = s[2 * i];
        r[i] = s[2 * i + 1];
    }
}

void interleave(const float* __restrict l, const float* __restrict r, float* __restrict d, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        d[2 * i] = l[i];
        d[2 * i + 1] = r[i];
    }
}

// libsndfile over `file` in c's format; null, with the benchmark skipped,
// when it refuses.
SNDFILE* openSndfile(benchmark::State& state, MemoryFile& file, const Case& c, int mode)
{
    SF_INFO info{};
    // Raw data has no header, so rate, channels and format must be supplied even for reading.
    info.samplerate = 44100;
    info.channels = kChannels;
    info.format = c.sndfileFormat;
    // The local struct is enough because libsndfile copies the callbacks, but it keeps the pointer
    // to file.
    SF_VIRTUAL_IO io = file.io();
    SNDFILE* sf = sf_open_virtual(&io, mode, &info, &file);
    if (!sf)
        state.SkipWithError(sf_strerror(nullptr));
    return sf;
}

void sndfileRead(benchmark::State& state, const Case& c, bool planar)
{
    auto list = noiseList();
    MemoryFile file;
    const auto bytes = storedBlock(c, *list);
    // Filled before opening, so that the length callback already reports the whole block.
    file.data.assign(bytes.begin(), bytes.end());
    SNDFILE* sf = openSndfile(state, file, c, SFM_READ);
    if (!sf)
        return;
    std::vector<float> interleaved(kFrames * kChannels);
    for (auto _ : state) {
        // The buffer holds a single block, so without going back to frame 0 each later read would
        // meet the end and return nothing.
        sf_seek(sf, 0, SEEK_SET);
        benchmark::DoNotOptimize(sf_readf_float(sf, interleaved.data(), kFrames));
        if (planar)
            deinterleave(interleaved.data(), list->channel(0), list->channel(1), kFrames);
        benchmark::ClobberMemory();
    }
    sf_close(sf);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void sndfileWrite(benchmark::State& state, const Case& c, bool planar)
{
    MemoryFile file;
    // Four blocks, for instance 98,304 bytes at 24 bits. Nothing seeks back here; after every
    // fourth block MemoryFile wraps to the start.
    file.data.resize(kFrames * kChannels * c.bits / 8 * 4);
    SNDFILE* sf = openSndfile(state, file, c, SFM_WRITE);
    if (!sf)
        return;
    // The input of the plain row. In the planar row it is only the destination that interleave
    // refills on each pass.
    auto interleaved = noise(kFrames * kChannels);
    auto list = noiseList();
    for (auto _ : state) {
        if (planar)
            interleave(list->channel(0), list->channel(1), interleaved.data(), kFrames);
        benchmark::DoNotOptimize(sf_writef_float(sf, interleaved.data(), kFrames));
        benchmark::ClobberMemory();
    }
    sf_close(sf);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

// The initialiser is run for its side effect: six benchmarks for each of the five cases, 30 in
// all. kCases must stay defined above it, and the final false or true selects the planar variant.
[[maybe_unused]] const bool kRegistered = [] {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("read/ours/") + c.name).c_str(), ourRead, c);
        benchmark::RegisterBenchmark((std::string("read/sndfile/") + c.name).c_str(), sndfileRead, c, false);
        benchmark::RegisterBenchmark((std::string("read/sndfile+planar/") + c.name).c_str(), sndfileRead, c, true);
        benchmark::RegisterBenchmark((std::string("write/ours/") + c.name).c_str(), ourWrite, c);
        benchmark::RegisterBenchmark((std::string("write/sndfile/") + c.name).c_str(), sndfileWrite, c, false);
        benchmark::RegisterBenchmark((std::string("write/sndfile+planar/") + c.name).c_str(), sndfileWrite, c, true);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
