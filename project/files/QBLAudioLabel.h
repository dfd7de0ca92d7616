#pragma once
// A typed mark on a time line (seconds): a point or a stretch, with its
// metadata items. Format classes read and write labels as markers, regions,
// loops, cues or chapters; the document model subclasses the label.

#include "platform/scripting/ScriptSpecifier.h"
#include "project/core/QBLRanges.h"
#include "project/files/QBLMetadataItem.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

class Pasteboard;
class QBLAudioLabel;

// A metadata item inside a label; it knows its label.
class QBLAudioLabelMetadataItem : public QBLMetadataItem {
public:
    QBL_CLASS(QBLAudioLabelMetadataItem)
    std::shared_ptr<QBLAudioLabel> label() const { return m_label.lock(); }
    void setLabel(const std::weak_ptr<QBLAudioLabel>& label) { m_label = label; }
    // The item's index (from 1) under "metadata" of its label's specifier;
    // none when the label has no specifier or no longer holds this item.
    ScriptSpecifierRef objectSpecifier() const override;

private:
    std::weak_ptr<QBLAudioLabel> m_label;
};

using QBLAudioLabelMetadataItemRef = std::shared_ptr<QBLAudioLabelMetadataItem>;

// A scriptable object like every model class: its one enable_shared_from_this
// comes with that base.
class QBLAudioLabel : public ScriptableObject {
public:
    QBL_CLASS(QBLAudioLabel)

    static constexpr const char* pasteboardType = "com.kestrelle.label";

    template <class T = QBLAudioLabel>
    static std::shared_ptr<T> labelOfType(const QString& type)
    {
        auto label = std::make_shared<T>();
        label->setType(type);
        return label;
    }

    // A new label of the same registered class with new metadata items.
    std::shared_ptr<QBLAudioLabel> copy() const;

    QString type() const { return m_type; }
    virtual void setType(const QString& type) { m_type = type; }
    double location() const { return m_location; }
    virtual void setLocation(double location) { m_location = location; }
    double length() const { return m_length; }
    virtual void setLength(double length) { m_length = length; }
    double start() const { return m_location; }
    // Moves the start and keeps the end.
    virtual void setStart(double start);
    double end() const { return m_location + m_length; }
    void setEnd(double end);

    // Both ends within the range, bounds included.
    bool isWithinRange(_NSDoubleRange range) const;
    // Any overlap, bounds included: a label that covers the range intersects it.
    bool intersectsRange(_NSDoubleRange range) const;

    const QList<QBLAudioLabelMetadataItemRef>& metadata() const { return m_metadata; }
    qsizetype countOfMetadata() const { return m_metadata.size(); }
    QBLAudioLabelMetadataItemRef objectInMetadataAtIndex(qsizetype index) const;
    // The first item equal to `item`; -1 when none.
    qsizetype indexOfObjectInMetadata(const QBLMetadataItem& item) const;
    virtual void insertObjectInMetadataAtIndex(const QBLAudioLabelMetadataItemRef& item, qsizetype index);
    virtual void removeObjectFromMetadataAtIndex(qsizetype index);

    // Key-value coding: "type", "location", "length", and every other key as
    // the value of the first metadata item with that key.
    QVariant valueForKey(const QString& key) const;
    void setValueForKey(const QString& key, const QVariant& value);

    QVariantMap properties() const;
    // Item classes come only from registered metadata-item classes; any
    // other name gives a QBLAudioLabelMetadataItem.
    virtual void setProperties(const QVariantMap& properties);
    QString typeName() const;
    // A plain label has none; the document's label class supplies one.
    ScriptSpecifierRef objectSpecifier() const override { return nullptr; }
    bool isEqual(const QBLAudioLabel& other) const;
    QString description() const;

    // The pasteboard form is the keyed archive of `properties`, on every
    // pasteboard.
    static QStringList readableTypesForPasteboard(const Pasteboard&) { return {QString::fromLatin1(pasteboardType)}; }
    QStringList writableTypesForPasteboard(const Pasteboard&) const { return {QString::fromLatin1(pasteboardType)}; }
    // Null for another type.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // Applies the data of the label's type: a keyed archive, or the plain
    // property list that earlier versions wrote; another type changes nothing.
    void initWithPasteboardPropertyList(const QByteArray& data, const QString& type);
    static std::shared_ptr<QBLAudioLabel> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                           const Pasteboard& pasteboard,
                                                                           const std::shared_ptr<const void>& source);

private:
    // None while the label is not owned by a shared pointer.
    std::weak_ptr<QBLAudioLabel> weakSelf() const;

    QString m_type;
    double m_location = 0;
    double m_length = 0;
    QList<QBLAudioLabelMetadataItemRef> m_metadata;
};

using QBLAudioLabelRef = std::shared_ptr<QBLAudioLabel>;
