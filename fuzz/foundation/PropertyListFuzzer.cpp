// Reads arbitrary bytes as a property list (the tables also in pieces); whatever parses must write and
// read back to the same bytes.
#include "platform/foundation/PropertyList.h"

#include "fuzz/foundation/TreeInPieces.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkTreeInPieces(input);
    PlatformError error;
    const QVariant value = PropertyList::read(input, &error);
    if (!error.isNull()) {
        if (error.code != CocoaErrorCode::propertyListReadCorrupt)
            std::abort();
        return 0;
    }
    const QByteArray written = PropertyList::write(value, &error);
    if (written.isEmpty())
        std::abort();   // everything the reader makes must be writable
    PlatformError again;
    const QByteArray rewritten = PropertyList::write(PropertyList::read(written, &again));
    if (!again.isNull() || rewritten != written)
        std::abort();
    return 0;
}
