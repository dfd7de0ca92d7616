/*
 * Builds metadata items from loosely typed descriptor maps and makes edits to their values
 * undoable. Descriptor entries of the wrong type are passed over or become 0, so a malformed map
 * still yields an item. The workspace is held weakly; without it an item has neither an undo
 * manager nor a script specifier.
 */
#include "project/document/MetadataItem.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/ModelValues.h"
#include "project/document/Workspace.h"

#include <cmath>

QBL_REGISTER_CLASS(MetadataItem, QBLMetadataItem);

namespace {

// Fractions are cut off, so 12.7 gives 12. Negative numbers, NaN and values from 1e18 up give 0,
// which keeps the conversion to quint64 in range.
quint64 count(const QVariant& v)
{
    double n = 0;
    return ModelValues::number(v, &n) && n > 0 && n < 1e18 ? quint64(n) : 0;
}

double real(const QVariant& v)
{
    double n = 0;
    return ModelValues::number(v, &n) && std::isfinite(n) ? n : 0;
}

}  // namespace

std::shared_ptr<MetadataItem> MetadataItem::metadataItemWithDescriptor(const QVariantMap& d)
{
    auto item = std::make_shared<MetadataItem>();
    QString s;
    if (ModelValues::string(d.value(QStringLiteral("key")), &s))
        item->setKey(s);
    if (ModelValues::string(d.value(QStringLiteral("valueType")), &s))
        item->m_valueType = s;
    if (ModelValues::string(d.value(QStringLiteral("description")), &s))
        item->m_valueDescription = s;
    // Both shapes end as one space-separated string. Map keys come out sorted, so a map with "wav"
    // and "aiff" gives "aiff wav"; list entries that are not strings are dropped.
    QStringList formats;
    const QVariant f = d.value(QStringLiteral("formats"));
    if (f.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : f.toList())
            if (entry.typeId() == QMetaType::QString)
                formats.append(entry.toString());
    } else if (f.typeId() == QMetaType::QVariantMap) {
        // The key table maps each format that stores the key to its native
        // identifier: the formats are the map's keys.
        formats = f.toMap().keys();
    }
    item->m_formats = formats.join(QLatin1Char(' '));
    item->m_maxCharacters = count(d.value(QStringLiteral("maxCharacters")));
    item->m_minimum = real(d.value(QStringLiteral("minimum")));
    item->m_maximum = real(d.value(QStringLiteral("maximum")));
    item->m_precision = count(d.value(QStringLiteral("precision")));
    bool b = false;
    item->m_readOnly = ModelValues::flag(d.value(QStringLiteral("isReadOnly")), &b) && b;
    return item;
}

UndoManager* MetadataItem::undoManager() const
{
    const auto workspace = m_workspace.lock();
    return workspace ? workspace->undoManager() : nullptr;
}

void MetadataItem::setValue(const QVariant& value)
{
    const QVariant v = value.typeId() == QMetaType::QString ? QVariant(value.toString().trimmed()) : value;
    const QVariant old = this->value();
    if (!v.isValid() && !old.isValid())
        return;
    // The types are compared too, since QVariant can find an integer 1 equal to a double 1.0, and
    // that change must still be stored.
    if (v.isValid() && old.isValid() && v.typeId() == old.typeId() && v == old)
        return;
    // Recorded before the value changes. The undo step holds the item strongly and goes back
    // through setValue, so undoing is itself recorded and signalled.
    record([&] { return [item = std::static_pointer_cast<MetadataItem>(shared_from_this()), old] { item->setValue(old); }; });
    QBLMetadataItem::setValue(v);
    emit valueChanged();
}

ScriptSpecifierRef MetadataItem::objectSpecifier() const
{
    const auto workspace = m_workspace.lock();
    const ScriptSpecifierRef container = workspace ? workspace->objectSpecifier() : nullptr;
    const qsizetype index = workspace ? workspace->indexOfObjectInMetadata(this) : -1;
    if (!container || index < 0)
        return nullptr;
    // Script indexes count from 1, so the item at position 0 becomes 1.
    return ScriptSpecifier::index(container, QStringLiteral("metadata"), {}, index + 1);
}
