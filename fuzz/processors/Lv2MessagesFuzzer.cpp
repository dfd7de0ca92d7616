// Reads arbitrary bytes as the LV2 scan helper's messages, in the pieces a
// pipe gives them, as the program's run does. Never a crash, never a write
// out of bounds (the sanitizers' build); what reads is bounded by the input.
#include "platform/audiounits/Lv2Units.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // Each plug-in or refusal takes more than eight bytes of its own.
    if (Lv2Units::fuzzing::readMessages(input) > int(size / 8))
        std::abort();
    return 0;
}
