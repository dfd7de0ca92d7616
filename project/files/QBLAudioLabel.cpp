/*
 * Holds a label's type, position, length and metadata items, and converts them to and from a
 * property map. That map is the common path for copying, storing and the pasteboard: properties()
 * writes it and setProperties() rebuilds the label from it, creating each item by its stored class
 * name. Items point back weakly to their label, so inserting, removing and reloading must keep
 * that link current. The link can only be made once a shared pointer owns the label.
 */
#include "project/files/QBLAudioLabel.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLLocalizedString.h"

#include <cmath>

// Registration lets copy() and setProperties() create objects from a class name.
QBL_REGISTER_CLASS(QBLAudioLabelMetadataItem, QBLMetadataItem);
QBL_REGISTER_CLASS(QBLAudioLabel, ScriptableObject);

namespace {

// Reads a number from untyped data, with 0 for whatever is not one. QVariant would convert the
// text "2.5" to 2.5, but strings and byte arrays are refused here and give 0, as does NaN.
double audioLabelNumber(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    const bool numeric = v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QByteArray;
    return ok && numeric && !std::isnan(d) ? d : 0.0;
}

}  // namespace

ScriptSpecifierRef QBLAudioLabelMetadataItem::objectSpecifier() const
{
    const auto label = m_label.lock();
    const ScriptSpecifierRef container = label ? label->objectSpecifier() : nullptr;
    if (!container)
        return nullptr;
    // By identity: equal items in one label still have specifiers of their own.
    const auto& items = label->metadata();
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].get() == this)
            return ScriptSpecifier::index(container, QStringLiteral("metadata"), {}, i + 1);
    return nullptr;
}

std::shared_ptr<QBLAudioLabel> QBLAudioLabel::copy() const
{
    // The new label is owned by a shared pointer before setProperties() runs, so the rebuilt items
    // can link back to it. An unregistered class name falls back to a plain label.
    auto label = ClassRegistry::shared().create<QBLAudioLabel>(className());
    if (!label)
        label = std::make_shared<QBLAudioLabel>();
    label->setProperties(properties());
    return label;
}

void QBLAudioLabel::setStart(double start)
{
    // The length must be set first, since it is worked out from the old location. With location 2
    // and length 3, a start of 4 gives length 3 - (4 - 2) = 1, and the end stays at 5. A start of
    // 6 gives length -1: lengths may be negative.
    setLength(m_length - (start - m_location));
    setLocation(start);
}

std::weak_ptr<QBLAudioLabel> QBLAudioLabel::weakSelf() const
{
    // Locking the weak pointer gives null for an unowned label, where shared_from_this() would
    // throw; the casts pass the null on as an empty link.
    return std::static_pointer_cast<QBLAudioLabel>(std::const_pointer_cast<ScriptableObject>(weak_from_this().lock()));
}

void QBLAudioLabel::setEnd(double end)
{
    setLength(end - m_location);
}

bool QBLAudioLabel::isWithinRange(_NSDoubleRange range) const
{
    const double a = range.location, b = range.location + range.length;
    return start() >= a && start() <= b && end() >= a && end() <= b;
}

bool QBLAudioLabel::intersectsRange(_NSDoubleRange range) const
{
    const double a = range.location, b = range.location + range.length;
    // min and max put the ends in order for a negative length: location 6 with length -2 covers 4
    // to 6. Touching is enough, so a label from 5 to 6 intersects a range from 2 to 5.
    return std::min(start(), end()) <= b && std::max(start(), end()) >= a;
}

QBLAudioLabelMetadataItemRef QBLAudioLabel::objectInMetadataAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_metadata.size() ? m_metadata[index] : nullptr;
}

qsizetype QBLAudioLabel::indexOfObjectInMetadata(const QBLMetadataItem& item) const
{
    for (qsizetype i = 0; i < m_metadata.size(); ++i)
        if (m_metadata[i]->isEqual(item))
            return i;
    return -1;
}

void QBLAudioLabel::insertObjectInMetadataAtIndex(const QBLAudioLabelMetadataItemRef& item, qsizetype index)
{
    if (!item)
        return;
    item->setLabel(weakSelf());
    // An index out of bounds is clamped rather than refused: with two items, 9 appends and -1
    // inserts at the front.
    m_metadata.insert(std::clamp<qsizetype>(index, 0, m_metadata.size()), item);
}

void QBLAudioLabel::removeObjectFromMetadataAtIndex(qsizetype index)
{
    if (index < 0 || index >= m_metadata.size())
        return;
    // The item may live on elsewhere, so its link is cleared before the list lets go of it.
    m_metadata[index]->setLabel({});
    m_metadata.removeAt(index);
}

QVariant QBLAudioLabel::valueForKey(const QString& key) const
{
    if (key == QLatin1String("type"))
        return m_type;
    if (key == QLatin1String("location"))
        return m_location;
    if (key == QLatin1String("length"))
        return m_length;
    // The three built-in keys are answered first, so a metadata item whose key is "type",
    // "location" or "length" cannot be reached through this method.
    for (const auto& item : m_metadata)
        if (item->key() == key)
            return item->value();
    return {};
}

void QBLAudioLabel::setValueForKey(const QString& key, const QVariant& value)
{
    if (key == QLatin1String("type"))
        return setType(value.toString());
    if (key == QLatin1String("location"))
        return setLocation(audioLabelNumber(value));
    if (key == QLatin1String("length"))
        return setLength(audioLabelNumber(value));
    // With duplicate keys just the first item changes, the same one valueForKey() reads. An
    // unknown key appends a new item.
    for (const auto& item : m_metadata) {
        if (item->key() == key) {
            item->setValue(value);
            return;
        }
    }
    insertObjectInMetadataAtIndex(QBLMetadataItem::metadataItemWithValue<QBLAudioLabelMetadataItem>(value, key),
                                  m_metadata.size());
}

QVariantMap QBLAudioLabel::properties() const
{
    QVariantList items;
    for (const auto& item : m_metadata)
        items.append(item->properties());
    QVariantMap p{{QStringLiteral("class"), className()},
                  {QStringLiteral("location"), m_location},
                  {QStringLiteral("length"), m_length},
                  {QStringLiteral("metadata"), items}};
    // A label without a type stores none.
    if (!m_type.isNull())
        p.insert(QStringLiteral("type"), m_type);
    return p;
}

void QBLAudioLabel::setProperties(const QVariantMap& properties)
{
    // This replaces the whole state instead of merging: an absent type becomes null, absent
    // numbers become 0 and absent metadata leaves the list empty. The setters are virtual, so a
    // subclass sees the values pass through them.
    const QVariant type = properties.value(QStringLiteral("type"));
    setType(type.typeId() == QMetaType::QString ? type.toString() : QString());
    setLocation(audioLabelNumber(properties.value(QStringLiteral("location"))));
    setLength(audioLabelNumber(properties.value(QStringLiteral("length"))));
    // Old items may still be held by others; without this they would go on naming a label that no
    // longer lists them.
    for (const auto& item : std::as_const(m_metadata))
        item->setLabel({});
    m_metadata.clear();
    for (const QVariant& entry : properties.value(QStringLiteral("metadata")).toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap itemProperties = entry.toMap();
        auto item = ClassRegistry::shared().create<QBLAudioLabelMetadataItem>(
            itemProperties.value(QStringLiteral("class")).toString());
        if (!item)
            item = std::make_shared<QBLAudioLabelMetadataItem>();
        item->setProperties(itemProperties);
        item->setLabel(weakSelf());
        m_metadata.append(item);
    }
}

QString QBLAudioLabel::typeName() const
{
    return QBLLocalizedString(cocoaFormat(QStringLiteral("QBLAudioLabel_type_%@"), m_type));
}

bool QBLAudioLabel::isEqual(const QBLAudioLabel& other) const
{
    // Numbers are compared exactly, without tolerance, and items pairwise by index, so the same
    // items in another order make the labels unequal.
    if (m_type != other.m_type || m_location != other.m_location || m_length != other.m_length ||
        m_metadata.size() != other.m_metadata.size())
        return false;
    for (qsizetype i = 0; i < m_metadata.size(); ++i)
        if (!m_metadata[i]->isEqual(*other.m_metadata[i]))
            return false;
    return true;
}

QString QBLAudioLabel::description() const
{
    const QString address = QStringLiteral("0x") + QString::number(quintptr(this), 16);
    return cocoaFormat(QStringLiteral("Label %@: type=%@, location=%.2f, length=%.2f"), address, m_type, m_location,
                       m_length);
}

QByteArray QBLAudioLabel::pasteboardPropertyListForType(const QString& type) const
{
    if (type != QLatin1String(pasteboardType))
        return {};
    return KeyedArchive::archive(properties());
}

void QBLAudioLabel::initWithPasteboardPropertyList(const QByteArray& data, const QString& type)
{
    if (type != QLatin1String(pasteboardType))
        return;
    PlatformError error;
    QVariant root = KeyedArchive::unarchive(data, &error);
    // The older format is tried only after unarchiving fails. A root that cannot become a map
    // turns into an empty one below, which resets the label to no type, zero location and length,
    // and no metadata.
    if (!error.isNull())
        root = PropertyList::read(data);
    setProperties(root.toMap());
}

std::shared_ptr<QBLAudioLabel> QBLAudioLabel::objectWithPasteboardPropertyList(const QByteArray& data,
                                                                               const QString& type, const Pasteboard&,
                                                                               const std::shared_ptr<const void>&)
{
    // The result is never null: for another type the caller gets a label with its default values.
    // Shared ownership comes before the data is applied, as weakSelf() needs it.
    auto label = std::make_shared<QBLAudioLabel>();
    label->initWithPasteboardPropertyList(data, type);
    return label;
}
