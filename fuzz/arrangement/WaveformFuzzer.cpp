// Arbitrary tables through every summary class: bounded reads and writes at
// any index, block tables from arbitrary floats, reductions and swaps.

#include "project/arrangement/QBLWaveform.h"

#include "fuzz/support/FuzzInput.h"

#include <cstring>
#include <vector>

namespace {

// The first eleven bytes of an input choose a summary class, an index and a length; the rest
// serves first as a raw table and then as float samples. One object goes through every step, so
// each works on the state left by the one before.
const char* const kClasses[] = {
    "QBLRectifiedWaveform", "QBLMeanWaveform",        "QBLMagnitudeWaveform",      "QBLRMSWaveform",
    "QBLSmallRectifiedWaveform", "QBLSmallMeanWaveform", "QBLSmallMagnitudeWaveform", "QBLSmallRMSWaveform",
    "QBLMinMaxWaveform",    "QBLSmallMinMaxWaveform", "QBLLegacyWaveform",         "QBMeanWaveform",
    "QBRMSWaveform",        "QBMaxWaveform",
};

// Short input is zero-filled: with three bytes left, an int64_t gets those three and five zero
// bytes, and size becomes 0.
template <class T>
T take(const uint8_t*& data, size_t& size)
{
    T v{};
    const size_t n = std::min(sizeof v, size);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t pick = take<uint8_t>(data, size);
    auto w = QBLWaveform::waveformWithClassName(kClasses[pick % std::size(kClasses)]);
    // Bits 4 to 6 of pick shift by 0 to 56 bits, so indexes range from huge ones down to -128 to
    // 127.
    const int64_t index = take<int64_t>(data, size) >> (pick >> 4 & 7) * 8;
    // Gives -1 to 1023, so negative and zero lengths occur too.
    const int64_t length = int64_t(take<uint16_t>(data, size) % 1025) - 1;
    w->setTable(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    // The extra element keeps data() valid for lengths of 0 and -1.
    std::vector<float> values(size_t(std::max<int64_t>(length, 0)) + 1, 0.0f);
    w->getPositiveValues(values.data(), index, length);
    w->getNegativeValues(values.data(), index, length);
    (void)w->positiveValueForBuffer(values.data(), uint64_t(std::max<int64_t>(length, 0)));
    (void)w->negativeValueForBuffer(values.data(), uint64_t(std::max<int64_t>(length, 0)));
    std::vector<float> floats(size / sizeof(float));
    if (!floats.empty())
        std::memcpy(floats.data(), data, floats.size() * sizeof(float));
    // The setters read length floats, so 1023 needs at least 4092 bytes of input.
    if (floats.size() >= size_t(std::max<int64_t>(length, 0))) {
        w->setPositiveValues(floats.data(), index, length);
        // Negating INT64_MIN would overflow.
        w->setNegativeValues(floats.data(), index == INT64_MIN ? INT64_MAX : -index, length);
    }
    w->swap();
    (void)w->description();
    if (auto legacy = std::dynamic_pointer_cast<QBLLegacyWaveform>(w))
        legacy->appendAnalysisOfBuffer(floats.data(), floats.size());
    w->computeTableForSamples(floats.data(), floats.size());
    // One entry covers up to 256 samples: 256 give 1, 257 give 2, none give 0. Classes with a zero
    // entry size are exempt.
    if (w->numberOfEntries() != (floats.size() + 255) / 256 && w->entrySize())
        __builtin_trap();
    w->getPositiveValues(values.data(), 0, length);
    return 0;
}
