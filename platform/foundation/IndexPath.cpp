/*
 * Extends index paths by value and takes them through a keyed archive and back, checking
 * everything that comes in.
 */
#include "platform/foundation/IndexPath.h"

#include "platform/foundation/KeyedArchive.h"

#include <QVariantList>

IndexPath IndexPath::indexPathByAddingIndex(qsizetype index) const
{
    IndexPath path(*this);
    path.m_indexes.append(index);
    return path;
}

QByteArray IndexPath::archived() const
{
    QVariantList positions;
    for (qsizetype index : m_indexes)
        positions.append(qint64(index));
    return KeyedArchive::archive(positions);
}

std::optional<IndexPath> IndexPath::unarchive(const QByteArray& data, qsizetype maxLength)
{
    PlatformError error;
    const QVariant value = KeyedArchive::unarchive(data, &error);
    // An archive whose root is nil decodes without an error, so the type has to be checked as
    // well.
    if (!error.isNull() || value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() > maxLength)
        return std::nullopt;
    QList<qsizetype> indexes;
    for (const QVariant& v : list) {
        // archived() writes each position as a qint64, so a real, boolean or string here is
        // refused rather than converted.
        if (v.typeId() != QMetaType::LongLong || v.toLongLong() < 0)
            return std::nullopt;
        indexes.append(qsizetype(v.toLongLong()));
    }
    return IndexPath(std::move(indexes));
}
