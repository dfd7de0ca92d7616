/*
 * Finds an APEv2 tag at the very end of an audio file and copies the items it recognises into the
 * content's metadata. Two reads do it: the last 32 bytes go through tagSize, and the length found
 * there tells how far back the second read starts. parse then walks that block item by item and
 * stores a value under each table key that it matches. No state is kept between calls, and a
 * failure leaves the metadata with whatever was stored before it.
 */
#include "project/files/QBLAPETag.h"

#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLMetadataItem.h"

#include <QString>

#include <cstring>

namespace {

uint32_t littleEndian32(const char* p)
{
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16
           | uint32_t(uint8_t(p[3])) << 24;
}

}  // namespace

uint32_t QBLAPETag::tagSize(const QByteArray& footer)
{
    if (footer.size() < footerLength || !footer.startsWith("APETAGEX"))
        return 0;
    // The stored size counts items plus footer, so 32 is an empty tag and anything smaller is
    // refused.
    const uint32_t size = littleEndian32(footer.constData() + 12);
    if (size < uint32_t(footerLength) || size > maximumTagSize)
        return 0;
    return size;
}

void QBLAPETag::parse(const QByteArray& tag, const QVariantList& keyTable, QVariantMap& metadata)
{
    if (tag.size() < footerLength || keyTable.isEmpty())
        return;
    const QByteArray footer = tag.right(footerLength);
    if (!footer.startsWith("APETAGEX"))
        return;
    const uint32_t count = littleEndian32(footer.constData() + 16);
    const qsizetype end = tag.size() - footerLength;
    qsizetype p = 0;
    // The count comes from the file, so the byte bound ends the walk when it claims more items
    // than fit.
    for (uint32_t i = 0; i < count && p + 8 <= end; ++i) {
        const uint32_t valueSize = littleEndian32(tag.constData() + p);
        const uint32_t flags = littleEndian32(tag.constData() + p + 4);
        p += 8;
        // The key: at most 255 bytes and its zero, never past the items.
        const qsizetype limit = std::min<qsizetype>(end, p + 256);
        const char* start = tag.constData() + p;
        const void* zero = std::memchr(start, 0, size_t(limit - p));
        if (!zero)
            return;
        const qsizetype keyLength = static_cast<const char*>(zero) - start;
        const QString itemKey = QString::fromUtf8(start, keyLength).toLower();
        p += keyLength + 1;
        // `end - p` cannot be negative here, since the key's zero was found before `end`.
        if (uint64_t(valueSize) > uint64_t(end - p))
            return;
        const QByteArray bytes = tag.mid(p, valueSize);
        p += valueSize;
        // Bits 1 and 2 of the flags give the type: 2 means binary and stays as bytes, the rest is
        // read as UTF-8.
        const QVariant value = (flags & 6) == 2 ? QVariant(bytes) : QVariant(QString::fromUtf8(bytes));
        for (const QVariant& item : keyTable) {
            const QVariantMap entry = item.toMap();
            const QString name = entry.value(QStringLiteral("formats")).toMap().value(QStringLiteral("ape")).toString();
            const QString key = entry.value(QStringLiteral("key")).toString();
            if (name.isEmpty() || key.isEmpty())
                continue;
            // Item keys are case-insensitive in APEv2.
            if (itemKey == name.toLower() || itemKey == key.toLower())
                metadata.insert(key, value);
        }
    }
}

void QBLAPETag::parseAPETagInFile(QBLAudioFileContent& content, QBLFileReader& reader)
{
    const uint64_t fileSize = content.fileSize();
    QByteArray footer;
    if (fileSize < uint64_t(footerLength) || !reader.setPosition(fileSize - footerLength)
        || !reader.getData(&footer, footerLength))
        return;
    const uint32_t size = tagSize(footer);
    if (size == 0 || size > fileSize)
        return;
    QByteArray tag;
    if (!reader.setPosition(fileSize - size) || !reader.getData(&tag, size))
        return;
    parse(tag, QBLMetadataItem::metadataKeyTable(), content.metadata());
}
