// Reads arbitrary bytes as a binary property list (an input without the
// header gets one): as a value, as tables and as tables through a small
// window, which must agree; whatever reads writes as XML that reads back the
// same. Also unarchived, which must not crash.
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include "fuzz/foundation/TreeInPieces.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!input.startsWith("bplist"))
        input.prepend("bplist00");
    checkTreeInPieces(input);
    PlatformError error;
    const QVariant value = PropertyList::read(input, &error);
    const auto tables = treereading::whole(input);
    if (tables.read != error.isNull()
        || tables.detail != error.userInfo.value(QStringLiteral("NSDebugDescription")).toString())
        std::abort();
    KeyedArchive::unarchive(input);
    if (!error.isNull()) {
        if (error.code != CocoaErrorCode::propertyListReadCorrupt)
            std::abort();
        return 0;
    }
    if (!sameTree(tables.value, value))
        std::abort();
    const QByteArray written = PropertyList::write(value, &error);
    if (written.isEmpty())
        std::abort();   // everything the reader makes must be writable
    PlatformError again;
    if (!sameTree(PropertyList::read(written, &again), value) || !again.isNull())
        std::abort();
    return 0;
}
