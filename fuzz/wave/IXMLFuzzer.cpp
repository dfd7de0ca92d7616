// Reads bytes as an iXML document; what reads must write and parse again.
#include "project/files/QBLIXMLDocument.h"
#include "project/files/QBLMetadataItem.h"

#include "fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static const QVariantList table = QBLMetadataItem::metadataKeyTable();
    QVariantMap metadata;
    QList<QBLAudioLabelRef> labels;
    // The write below runs whatever this parse made of the bytes, so metadata and labels may both
    // be empty there.
    QBLIXMLDocument::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), 48000, metadata, labels);
    const QByteArray written = QBLIXMLDocument::document(metadata, labels, 48000, table);
    QVariantMap again;
    QList<QBLAudioLabelRef> labelsAgain;
    // Nothing compares this result with the first: the writer's output only has to pass through
    // the parser without a crash.
    QBLIXMLDocument::parse(written, 48000, again, labelsAgain);
    return 0;
}
