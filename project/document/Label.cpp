/*
 * Adds undo, signals and layer notices to the stored values of labels and their metadata. The
 * undoable setters share one order: adjust the value, return if nothing changes, record an undo
 * that calls the same setter with the old value, write through the base class, then announce. Keep
 * that order, since the undo must capture the value before the write. The undo manager is looked
 * up through the layer and its workspace, so a label outside a layer has none. Keys that are not
 * declared properties are stored as metadata items.
 */
#include "project/document/Label.h"

#include "platform/foundation/UndoManager.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/document/ReadDamage.h"
#include "project/document/Workspace.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

QBL_REGISTER_CLASS(LabelMetadataItem, QBLAudioLabelMetadataItem);
QBL_REGISTER_CLASS(Label, QBLAudioLabel);

namespace {

// Strings lose the white space at both ends; values of other types pass unchanged.
QVariant trimmed(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? QVariant(value.toString().trimmed()) : value;
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a.typeId() == b.typeId() && a == b;
}

}  // namespace

void LabelMetadataItem::setValue(const QVariant& value)
{
    const QVariant v = trimmed(value);
    // Compared after trimming, so setting " a " over "a" neither records an undo nor emits a
    // signal.
    if (sameValue(v, this->value()))
        return;
    record([&] {
        // The undo holds a shared pointer, so the item stays alive even after it has left its
        // label.
        return [item = std::static_pointer_cast<LabelMetadataItem>(shared_from_this()), old = this->value()] {
            item->setValue(old);
        };
    });
    QBLAudioLabelMetadataItem::setValue(v);
    emit valueChanged();
}

UndoManager* LabelMetadataItem::undoManager() const
{
    const auto owner = std::dynamic_pointer_cast<Label>(label());
    return owner ? owner->undoManager() : nullptr;
}

std::shared_ptr<LabelMetadataItem> LabelMetadataItem::itemWithValue(const QVariant& value, const QString& key)
{
    auto item = std::make_shared<LabelMetadataItem>();
    item->setKey(key);
    // The qualified call goes straight to the base class: an item being built has no earlier value
    // to restore and nobody to tell.
    item->QBLAudioLabelMetadataItem::setValue(trimmed(value));
    return item;
}

std::shared_ptr<Label> Label::labelOfType(const QString& type)
{
    auto label = std::make_shared<Label>();
    label->QBLAudioLabel::setType(type);
    return label;
}

std::shared_ptr<Label> Label::labelWithProperties(const QVariantMap& properties)
{
    auto label = std::make_shared<Label>();
    label->setProperties(properties);
    return label;
}

void Label::setProperties(const QVariantMap& properties)
{
    // Read before the base call, so that properties which empty the metadata still lead to a
    // change signal below.
    const bool hadMetadata = countOfMetadata() > 0;
    QBLAudioLabel::setProperties(properties);
    // Times the label could not take as saved (no number, below zero, past
    // the time line) are noted with what it took.
    if (ReadDamage::collecting()) {
        double saved = 0;
        // The negated range test also catches a NaN, which fails both comparisons. A saved -2, for
        // instance, is noted together with the location the label took.
        if (ModelValues::number(properties.value(QStringLiteral("location")), &saved)
            && !(saved >= 0 && saved <= QBLTimeLine::end))
            ReadDamage::noteTime("location", saved, location());
        if (ModelValues::number(properties.value(QStringLiteral("length")), &saved)
            && !(saved >= 0 && saved <= QBLTimeLine::end))
            ReadDamage::noteTime("length", saved, length());
    }
    // A plain item would change its value without undo.
    for (qsizetype i = 0; i < countOfMetadata(); ++i) {
        const auto item = objectInMetadataAtIndex(i);
        if (std::dynamic_pointer_cast<LabelMetadataItem>(item))
            continue;
        auto replacement = std::make_shared<LabelMetadataItem>();
        replacement->setKey(item->key());
        replacement->QBLAudioLabelMetadataItem::setValue(trimmed(item->value()));
        // Removing and inserting at the same index keeps the order and the loop's position. The
        // base versions are called so that loading records no undo and sends no signal for each
        // item; one signal for the whole set follows the loop.
        QBLAudioLabel::removeObjectFromMetadataAtIndex(i);
        QBLAudioLabel::insertObjectInMetadataAtIndex(replacement, i);
    }
    if (hadMetadata || countOfMetadata() > 0) {
        emit metadataChanged(ToManyChange{ToManyChange::Kind::Setting, {}});
        if (const auto l = layer())
            emit l->labelChanged(this, "metadata");
    }
}

std::shared_ptr<Label> Label::self() const
{
    // The undo closures keep this pointer and call setters through it, so constness is cast away.
    // The label must be owned by a shared pointer.
    return std::static_pointer_cast<Label>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

bool Label::isRangeLabelForType(const QString& type)
{
    // The match is exact and case-sensitive; a type outside the list, such as "marker" or "cue",
    // is not a range.
    static const QStringList ranges{QStringLiteral("region"), QStringLiteral("loop"), QStringLiteral("track"),
                                    QStringLiteral("take"), QStringLiteral("event")};
    return ranges.contains(type);
}

QBrush Label::patternForType(const QString& type)
{
    QImage cell(8, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared first. A type that no branch below
    // names keeps this transparent cell.
    cell.fill(Qt::transparent);
    QPainter painter(&cell);
    auto whole = [&](QColor color) { painter.fillRect(QRectF(0, 0, 8, 24), color); };
    // y runs from the cell's origin, which is at the bottom in the model's
    // y-up space: the lower half is the image's bottom 12 rows.
    auto lowerHalf = [&](QColor color) { painter.fillRect(QRectF(0, 12, 8, 12), color); };
    if (type == QLatin1String("marker"))
        whole(QColor::fromRgbF(0, 0.8f, 0));
    else if (type == QLatin1String("region"))
        whole(QColor::fromRgbF(1, 0, 0));
    else if (type == QLatin1String("slice"))
        whole(QColor::fromRgbF(1, 0.5f, 0));
    else if (type == QLatin1String("loop"))
        whole(QColor::fromRgbF(0, 0, 1));
    else if (type == QLatin1String("cue"))
        whole(QColor::fromRgbF(1, 0, 1));
    else if (type == QLatin1String("chapter"))
        whole(QColor::fromRgbF(0, 1, 1));
    else if (type == QLatin1String("take"))
        whole(QColor::fromRgbF(0.5f, 0, 0.5f));
    else if (type == QLatin1String("note"))
        whole(QColor::fromRgbF(0.75f, 0.69f, 0.07f));
    else if (type == QLatin1String("track") || type == QLatin1String("index")) {
        // Black fills the cell first, then the second color covers rows 12 to 23, which leaves
        // rows 0 to 11 black.
        whole(Qt::black);
        lowerHalf(QColor::fromRgbF(1, 0.75f, 0));
    } else if (type == QLatin1String("event") || type == QLatin1String("sync")) {
        whole(Qt::black);
        lowerHalf(QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    }
    // The painter must finish before the image goes into the brush.
    painter.end();
    return QBrush(cell);
}

QBrush Label::pattern() const
{
    // Painted on first use and kept until `setType` drops it.
    if (!m_pattern)
        m_pattern = patternForType(type());
    return *m_pattern;
}

UndoManager* Label::undoManager() const
{
    const auto layer = m_layer.lock();
    const auto workspace = layer ? layer->workspace() : nullptr;
    return workspace ? workspace->undoManager() : nullptr;
}

void Label::setSelected(bool selected)
{
    // Selection is not recorded for undo, unlike the other setters.
    if (selected == m_selected)
        return;
    m_selected = selected;
    emit selectedChanged();
    if (const auto l = layer())
        emit l->labelChanged(this, "selected");
}

void Label::setType(const QString& type)
{
    // QString treats a null and an empty string as equal, so nullness is compared on its own;
    // going from null to "" is a change.
    if (type == this->type() && type.isNull() == this->type().isNull())
        return;
    recordEvenSuspended([label = self(), old = this->type()] { label->setType(old); });
    QBLAudioLabel::setType(type);
    // Dropped before the signals go out, so a listener that asks for `pattern` gets the brush of
    // the new type.
    m_pattern.reset();
    emit typeChanged();
    if (const auto l = layer())
        emit l->labelChanged(this, "type");
}

void Label::setLocation(double location)
{
    // A NaN differs even from itself, so it would pass the equality test below as a change.
    if (!std::isfinite(location))
        return;
    // Bounded before the comparison: a label already at the limit that is pushed further records
    // nothing.
    location = QBLTimeLine::bounded(location);
    if (location == this->location())
        return;
    record([label = self(), old = this->location()] { label->setLocation(old); });
    QBLAudioLabel::setLocation(location);
    emit locationChanged();
    if (const auto l = layer())
        emit l->labelChanged(this, "location");
}

void Label::setLength(double length)
{
    if (!std::isfinite(length))
        return;
    length = QBLTimeLine::bounded(length);
    if (length == this->length())
        return;
    record([label = self(), old = this->length()] { label->setLength(old); });
    QBLAudioLabel::setLength(length);
    emit lengthChanged();
    if (const auto l = layer())
        emit l->labelChanged(this, "length");
}

void Label::setStart(double start)
{
    if (!std::isfinite(start))
        return;
    const double end = this->end();
    // The end stays where it is, so the start may not pass it. The inner max keeps the upper bound
    // at 0 or more, because std::clamp is undefined when its bounds are reversed.
    start = std::clamp(start, 0.0, std::max(end, 0.0));
    if (start == location())
        return;
    // The length goes first because it is computed from the old location. With location 10 and
    // length 5, a start of 12 gives length 5 + 10 - 12 = 3, then location 12, and the end stays at
    // 15. In the other order location() would already be 12 and the length would stay 5.
    setLength(length() + location() - start);
    setLocation(start);
}

void Label::insertObjectInMetadataAtIndex(const QBLAudioLabelMetadataItemRef& item, qsizetype index)
{
    if (!item)
        return;
    // Clamped before the undo captures it, so undoing removes the item from where it really went:
    // in a list of 2, index 9 becomes 2 and -1 becomes 0.
    index = std::clamp<qsizetype>(index, 0, countOfMetadata());
    recordEvenSuspended([label = self(), index] { label->removeObjectFromMetadataAtIndex(index); });
    QBLAudioLabel::insertObjectInMetadataAtIndex(item, index);
    emit metadataChanged(ToManyChange{ToManyChange::Kind::Insertion, IndexSet(index)});
    if (const auto l = layer())
        emit l->labelChanged(this, "metadata");
}

void Label::removeObjectFromMetadataAtIndex(qsizetype index)
{
    const auto item = objectInMetadataAtIndex(index);
    if (!item)
        return;
    // The undo keeps the item itself, so undoing puts back the same object and not a copy.
    recordEvenSuspended([label = self(), item, index] { label->insertObjectInMetadataAtIndex(item, index); });
    QBLAudioLabel::removeObjectFromMetadataAtIndex(index);
    emit metadataChanged(ToManyChange{ToManyChange::Kind::Removal, IndexSet(index)});
    if (const auto l = layer())
        emit l->labelChanged(this, "metadata");
}

QVariant Label::valueForUndefinedKey(const QString& key) const
{
    // When several items share a key, the first one answers; without a match the result is an
    // invalid value.
    for (const auto& item : metadata())
        if (item->key() == key)
            return item->value();
    return {};
}

void Label::setValueForUndefinedKey(const QVariant& value, const QString& key)
{
    const QVariant old = valueForUndefinedKey(key);
    const QVariant v = trimmed(value);
    if (sameValue(v, old))
        return;
    QList<qsizetype> doomed;
    bool found = false;
    const auto items = metadata();
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A valid value is written to every item with the key, each through its own setter and
        // undo. An invalid value means removal, so the indexes are only gathered here and the list
        // is not changed during the loop.
        if (items[i]->key() != key)
            continue;
        found = true;
        if (v.isValid())
            items[i]->setValue(v);
        else
            doomed.append(i);
    }
    if (!doomed.isEmpty()) {
        recordEvenSuspended([label = self(), old, key] { label->setValueForUndefinedKey(old, key); });
        // From the back, so that the indexes still to come stay right: with 1 and 3 doomed,
        // removing 3 first leaves 1 in place, while removing 1 first would move the other item to
        // 2.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
            removeObjectFromMetadataAtIndex(*it);
    }
    if (v.isValid() && !found) {
        // No item had the key, so `old` is invalid here and the undo takes the removal path.
        recordEvenSuspended([label = self(), old, key] { label->setValueForUndefinedKey(old, key); });
        insertObjectInMetadataAtIndex(LabelMetadataItem::itemWithValue(v, key), countOfMetadata());
    }
}

namespace {

bool isDeclaredProperty(const QObject& object, const QString& key)
{
    // The search covers inherited properties too, so these keys never reach the metadata through
    // scripting.
    return object.metaObject()->indexOfProperty(key.toLatin1().constData()) >= 0;
}

}  // namespace

bool Label::scriptingValue(const QString& key, QVariant* value) const
{
    // Any other key succeeds, with an invalid value when no item has it, so scripts get no error
    // for an unknown name. `value` may be null when only the answer is wanted.
    if (isDeclaredProperty(*this, key))
        return QBLAudioLabel::scriptingValue(key, value);
    if (value)
        *value = valueForUndefinedKey(key);
    return true;
}

bool Label::setScriptingValue(const QString& key, const QVariant& value, QString* reason)
{
    if (isDeclaredProperty(*this, key))
        return QBLAudioLabel::setScriptingValue(key, value, reason);
    setValueForUndefinedKey(value, key);
    return true;
}

ScriptSpecifierRef Label::objectSpecifier() const
{
    const auto layer = m_layer.lock();
    const ScriptSpecifierRef container = layer ? layer->objectSpecifier() : nullptr;
    const qsizetype index = layer ? layer->indexOfObjectInLabels(this) : -1;
    // A label without a layer, not found in it, or in a layer that has no specifier itself cannot
    // be addressed by scripts.
    if (!container || index < 0)
        return nullptr;
    // Script indexes count from 1, so the label at index 0 becomes label 1.
    return ScriptSpecifier::index(container, QStringLiteral("labels"), {}, index + 1);
}
