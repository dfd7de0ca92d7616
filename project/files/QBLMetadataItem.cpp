/*
 * Turns a metadata item into a property dictionary, a title or a line of text, compares items, and
 * looks up how a file format names a key. A part that properties() leaves out comes back through
 * setProperties() as a null key or an invalid value. nativeIdentifier() searches the table that
 * metadataKeyTable() loads on its first call and then keeps, even when loading failed and left it
 * empty.
 */
#include "project/files/QBLMetadataItem.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLLocalizedString.h"

#include <QFile>

QBL_REGISTER_CLASS(QBLMetadataItem, RegisteredObject);

QString QBLMetadataItem::title() const
{
    // The lookup name is the prefix plus the key, so "genre" asks for "QBLMetadataItem_genre".
    return QBLLocalizedString(cocoaFormat(QStringLiteral("QBLMetadataItem_%@"), m_key));
}

QVariantMap QBLMetadataItem::properties() const
{
    QVariantMap p{{QStringLiteral("class"), className()}};
    if (m_key.isNull())
        return p;
    p.insert(QStringLiteral("key"), m_key);
    if (!m_value.isValid() || m_value.isNull())
        return p;
    p.insert(QStringLiteral("value"), m_value);
    return p;
}

void QBLMetadataItem::setProperties(const QVariantMap& properties)
{
    const QVariant key = properties.value(QStringLiteral("key"));
    // A key of another type becomes null instead of being converted: the number 5 does not turn
    // into "5".
    setKey(key.typeId() == QMetaType::QString ? key.toString() : QString());
    setValue(properties.value(QStringLiteral("value")));
}

bool QBLMetadataItem::isEqual(const QBLMetadataItem& other) const
{
    // QString treats null and empty as equal, so the null states are compared separately.
    if (m_key != other.m_key || m_key.isNull() != other.m_key.isNull())
        return false;
    const bool missing = !m_value.isValid() || m_value.isNull();
    const bool otherMissing = !other.m_value.isValid() || other.m_value.isNull();
    if (missing || otherMissing)
        return missing && otherMissing;
    return m_value == other.m_value;
}

QString QBLMetadataItem::description() const
{
    return cocoaFormat(QStringLiteral("%@ = %@"), m_key, m_value.toString());
}

QVariantList QBLMetadataItem::metadataKeyTable()
{
    // The table is a compiled-in resource: parsed once, not on every file read.
    static const QVariantList table = [] {
        QFile file(QStringLiteral(":/resources/QBLAudioMetadata.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantList();
        const QVariant root = PropertyList::read(file.readAll());
        return root.typeId() == QMetaType::QVariantList ? root.toList() : QVariantList();
    }();
    return table;
}

QString QBLMetadataItem::nativeIdentifier(const QString& key, const QString& format)
{
    for (const QVariant& entry : metadataKeyTable()) {
        const QVariantMap descriptor = entry.toMap();
        if (descriptor.value(QStringLiteral("key")).toString() != key)
            continue;
        const QVariant native = descriptor.value(QStringLiteral("formats")).toMap().value(format);
        // The first descriptor with this key decides, even when it has no entry for the format.
        return native.typeId() == QMetaType::QString ? native.toString() : QString();
    }
    return {};
}
