// Reads arbitrary bytes as the LV2 scan's cache file, as a start does, and
// makes a unit of each plug-in it lists (laid out from what was read): a
// cache that reads must write back as bytes that read to the same cache
// again; one that does not is dropped. Never a crash, never a write out of
// bounds (the sanitizers' build).
#include "platform/audiounits/Lv2Units.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray written;
    const int listed = Lv2Units::fuzzing::readCache(input, &written);
    if (listed < 0)
        return 0;
    QByteArray again;
    if (Lv2Units::fuzzing::readCache(written, &again) != listed || again != written)
        std::abort();
    return 0;
}
