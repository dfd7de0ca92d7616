// Unarchives arbitrary bytes (also read in pieces); whatever decodes must archive and unarchive
// back to the same bytes, exactly as the tree-building writer wrote it.
#include "platform/foundation/KeyedArchive.h"

#include "tests/platform/foundation/TreeKeyedArchiver.h"

#include "fuzz/foundation/TreeInPieces.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkTreeInPieces(input);
    PlatformError error;
    const QVariant value = KeyedArchive::unarchive(input, &error);
    if (!error.isNull()) {
        if (error.code != CocoaErrorCode::coderReadCorrupt)
            std::abort();
        return 0;
    }
    const QByteArray archived = KeyedArchive::archive(value, &error);
    if (archived.isEmpty())
        std::abort();   // everything the reader makes must be writable
    if (archived != treearchiver::archive(value))
        std::abort();
    PlatformError again;
    const QByteArray rearchived = KeyedArchive::archive(KeyedArchive::unarchive(archived, &again));
    if (!again.isNull() || rearchived != archived)
        std::abort();
    return 0;
}
