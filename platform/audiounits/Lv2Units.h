#pragma once
// LV2 plug-ins listed as effect units (see Lv2Units.cpp).

#include "platform/foundation/FourCharCode.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstring>

namespace Lv2Units {
// The maker code every LV2 plug-in is listed under.
constexpr uint32_t kManufacturer = QBLFourCharCode("LV2 ");
// The subtype a plug-in's URI is listed under.
uint32_t subtypeForURI(const QByteArray& uri);

// A whole scan of the bundles in `folders`, as a start without a cache makes
// it (in the helper), neither listed nor cached: for benchmarks. How many
// plug-ins it lists and refuses; false when the helper could not run.
struct ScanCounts {
    int listed = 0;
    int refused = 0;
};
bool scanWithoutCache(const QStringList& folders, ScanCounts& counts);

// The readers of what comes from outside the program, for their fuzz
// targets: a cache file's bytes (-1 when the cache is dropped; else how many
// plug-ins it lists and refuses, and the cache as a start would write it
// again into `written`), and the helper's messages as a run reads
// them (-1 when the run would end on them as damaged).
namespace fuzzing {
int readCache(const QByteArray& bytes, QByteArray* written = nullptr);
int readMessages(const QByteArray& bytes);
}  // namespace fuzzing

// Whether every sample of the block is finite, as each block a plug-in plays
// is checked: an exponent of all ones (NaN or infinity) carries into the top
// bit. Integer steps only, so it vectorizes.
inline bool isFiniteBlock(const float* samples, uint32_t frames)
{
    uint32_t carried = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        carried |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (carried & 0x80000000u) == 0;
}
}  // namespace Lv2Units
