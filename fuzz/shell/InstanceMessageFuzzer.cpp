// Bytes as a message from a later start: read as the running program reads
// it; whatever reads must encode back to the same frame's arguments.

#include "project/shell/interface/SingleInstance.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView frame(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)SingleInstanceMessage::bodyLength(frame);
    const auto arguments = SingleInstanceMessage::decode(frame);
    if (!arguments)
        return 0;
    const auto again = SingleInstanceMessage::decode(SingleInstanceMessage::encode(*arguments));
    if (!again || *again != *arguments)
        abort();
    return 0;
}
