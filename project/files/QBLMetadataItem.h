#pragma once
// One metadata key and its value (string, number, date or data), as labels
// and the document model carry metadata; the key table says which keys exist
// and how each format names them. Scripts address items, so an item is a
// scriptable object (the one base chain of every model class).

#include "platform/scripting/ScriptableObject.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class QBLMetadataItem : public ScriptableObject {
public:
    QBL_CLASS(QBLMetadataItem)

    // An item of class T with the value and key set.
    template <class T = QBLMetadataItem>
    static std::shared_ptr<T> metadataItemWithValue(const QVariant& value, const QString& key)
    {
        auto item = std::make_shared<T>();
        item->setValue(value);
        item->setKey(key);
        return item;
    }

    QString key() const { return m_key; }
    virtual void setKey(const QString& key) { m_key = key; }
    QVariant value() const { return m_value; }
    virtual void setValue(const QVariant& value) { m_value = value; }

    QString title() const;
    // {"class", "key", "value"}, stopping at the first one that is missing.
    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    // Keys compare as strings (letter case counts); two missing values are
    // equal, so an item is always equal to itself.
    bool isEqual(const QBLMetadataItem& other) const;
    QString description() const;

    // The metadata key table: an array of descriptor dictionaries; empty
    // when it cannot be read.
    static QVariantList metadataKeyTable();
    // The native identifier of `key` in `format` ("id3", "aiff", ...), null
    // when the format does not store it.
    static QString nativeIdentifier(const QString& key, const QString& format);

private:
    QString m_key;
    QVariant m_value;
};
