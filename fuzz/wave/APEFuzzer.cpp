/*
 * Parses the bytes as an APE tag only when their tail reads as a footer with a nonzero tag size.
 */
#include "project/files/QBLAPETag.h"
#include "project/files/QBLMetadataItem.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static const QVariantList table = QBLMetadataItem::metadataKeyTable();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QVariantMap metadata;
    // Input shorter than a footer is handed over whole.
    if (QBLAPETag::tagSize(bytes.right(QBLAPETag::footerLength)) != 0)
        QBLAPETag::parse(bytes, table, metadata);
    return 0;
}
