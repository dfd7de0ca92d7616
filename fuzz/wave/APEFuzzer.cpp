#include "project/files/QBLAPETag.h"
#include "project/files/QBLMetadataItem.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static const QVariantList table = QBLMetadataItem::metadataKeyTable();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QVariantMap metadata;
    if (QBLAPETag::tagSize(bytes.right(QBLAPETag::footerLength)) != 0)
        QBLAPETag::parse(bytes, table, metadata);
    return 0;
}
