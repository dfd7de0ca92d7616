// Reads bytes as an ID3v2 tag; what reads must write and read back.
#include "project/files/QBLID3Tag.h"
#include "project/files/QBLMetadataItem.h"

#include "fuzz/support/FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static const QVariantList table = QBLMetadataItem::metadataKeyTable();
    QVariantMap metadata;
    QBLID3Tag::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), table, metadata);
    const QByteArray written = QBLID3Tag::tag(metadata, table);
    QVariantMap again;
    if (QBLID3Tag::parse(written, table, again) != 4)
        std::abort();
    return 0;
}
